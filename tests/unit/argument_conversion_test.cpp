#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "convert/type_letters.h"
#include "pointer_width.h"
#include "resources/message_ids.h"

namespace {

constexpr uint16_t kMismatch = MSG_TYPE_MISMATCH;
constexpr uint16_t kRange = MSG_OUT_OF_RANGE;
constexpr uint16_t kInvalid = MSG_INVALID_ARGUMENT;

// Builds an argument from its raw value field, whatever the type. Clearing the whole structure
// first leaves no stray bytes, and a narrow type reads the low bytes of bits, because x86 and x64
// are little-endian.
VARIANT Make(VARTYPE type, uint64_t bits) {
  VARIANT variant;
  memset(&variant, 0, sizeof variant);
  variant.vt = type;
  variant.ullVal = bits;
  return variant;
}
// D and F give the bit pattern of a number, not its integer value: D(3.0) in a row means a value
// field that holds the double 3.0.
uint64_t D(double value) { return DoubleToSlot(value); }
uint64_t F(float value) { return FloatToSlot(value); }
// Sign-extends, so I(-1) sets all 64 bits; a VT_I4 row then uses the low 32 of them.
uint64_t I(int64_t value) { return static_cast<uint64_t>(value); }

// The HRESULT that has to accompany each message. The default covers kInvalid, the remaining
// message these tests expect here.
HRESULT HresultOf(uint16_t messageId) {
  switch (messageId) {
    case MSG_TYPE_MISMATCH: return DISP_E_TYPEMISMATCH;
    case MSG_OUT_OF_RANGE: return DISP_E_OVERFLOW;
    default: return E_INVALIDARG;
  }
}

// Bits of the slot that the letter defines.
uint64_t Significant(char letter, uint64_t bits) {
  // Masks away what a narrow letter leaves open. For b, the value -128 may sit in the slot as
  // 0xFFFFFF80 or as 0x80, and both compare as 0x80. Letters without a mask, such as d and q, are
  // compared in full.
  switch (letter) {
    case 'b': case 'c': return bits & 0xFF;
    case 'n': case 't': return bits & 0xFFFF;
    case 'l': case 'u': case 'f': return bits & 0xFFFFFFFF;
    case 'h': case 'p': return PointerBits(bits);
    default: return bits;
  }
}

// One cell of the conversion matrix: a letter, an argument type with its bits, and either the
// expected slot or the expected failure.
struct MatrixCase {
  char letter;
  VARTYPE type;
  uint64_t bits;      // the argument's value field
  uint64_t expected;  // the slot's significant bits, when messageId is 0
  // 0 for a conversion that must succeed; otherwise the failure's message, and expected is
  // ignored.
  uint16_t messageId;
};

// Signed and unsigned letters of one width accept the same joint range: b and c take -128 to 255,
// so 256 and -129 are out of range. Fractions, NaN and infinities are out of range for integer
// letters. Integers must fit a floating letter exactly: 16777217 is 2^24 + 1, which a float cannot
// hold, so f refuses it, while the double 0.1 may be rounded to a float. VT_ERROR counts as
// unsigned: 0x80020004 becomes 2147614724.0 for d.
const MatrixCase kMatrixCases[] = {
    // 8-bit
    {'b', VT_I4, I(255), 255, 0}, {'b', VT_I4, I(-128), 0x80, 0},
    {'c', VT_I4, I(255), 0xFF, 0}, {'b', VT_I4, I(256), 0, kRange},
    {'c', VT_I4, I(-129), 0, kRange}, {'b', VT_I2, I(-129), 0, kRange},
    {'b', VT_I1, I(-128), 0x80, 0}, {'b', VT_UI1, 255, 255, 0},
    {'b', VT_UI2, 256, 0, kRange}, {'c', VT_UI4, 256, 0, kRange},
    {'b', VT_I8, I(-128), 0x80, 0}, {'b', VT_UI8, 256, 0, kRange},
    {'b', VT_INT, I(255), 255, 0}, {'b', VT_UINT, 256, 0, kRange},
    {'b', VT_R8, D(255.5), 0, kRange}, {'b', VT_R8, D(1e300), 0, kRange},
    {'b', VT_R8, D(3.0), 3, 0}, {'b', VT_R4, F(-128.0f), 0x80, 0},
    {'b', VT_R4, F(-128.5f), 0, kRange}, {'b', VT_DATE, D(2.0), 2, 0},
    {'b', VT_BOOL, 0xFFFF, 0xFF, 0}, {'c', VT_BOOL, 0, 0, 0},
    {'b', VT_ERROR, 0x80020004, 0, kRange}, {'b', VT_ERROR, 7, 7, 0},
    {'b', VT_EMPTY, 0, 0, kMismatch}, {'b', VT_CY, 0, 0, kMismatch},
    {'c', VT_DECIMAL, 0, 0, kMismatch}, {'b', VT_BSTR, 0, 0, kMismatch},
    {'b', VT_DISPATCH, 0, 0, kMismatch}, {'c', VT_UNKNOWN, 0, 0, kMismatch},
    {'b', VT_VARIANT, 0, 0, kMismatch}, {'b', 15, 0, 0, kMismatch},
    // 16-bit
    {'n', VT_I4, I(65535), 0xFFFF, 0}, {'t', VT_I4, I(-32768), 0x8000, 0},
    {'n', VT_I4, I(65536), 0, kRange}, {'t', VT_I4, I(-32769), 0, kRange},
    {'n', VT_R8, D(3.0), 3, 0}, {'n', VT_R8, D(70000.0), 0, kRange},
    {'n', VT_R8, D(-32768.0), 0x8000, 0}, {'t', VT_R8, D(65535.0), 0xFFFF, 0},
    {'t', VT_R8, D(65536.0), 0, kRange}, {'t', VT_BOOL, 0xFFFF, 0xFFFF, 0},
    {'n', VT_UI4, 65536, 0, kRange}, {'n', VT_ERROR, 0x80020004, 0, kRange},
    {'n', VT_BSTR, 0, 0, kMismatch},
    // 32-bit
    {'u', VT_I4, I(-1), 0xFFFFFFFF, 0}, {'l', VT_I4, I(-1), 0xFFFFFFFF, 0},
    {'l', VT_UI4, 4294967295u, 0xFFFFFFFF, 0}, {'u', VT_UI4, 4294967295u, 0xFFFFFFFF, 0},
    {'l', VT_I8, I(4294967296), 0, kRange}, {'l', VT_I8, I(4294967295), 0xFFFFFFFF, 0},
    {'u', VT_I8, I(-2147483648LL), 0x80000000, 0}, {'l', VT_I8, I(-2147483649LL), 0, kRange},
    {'l', VT_UI8, 0xFFFFFFFFFFFFFFFFull, 0, kRange}, {'l', VT_R8, D(9223372036854775807.0), 0, kRange},
    {'l', VT_R8, D(4294967295.0), 0xFFFFFFFF, 0}, {'l', VT_R8, D(4294967296.0), 0, kRange},
    {'l', VT_R8, D(-2147483648.0), 0x80000000, 0}, {'l', VT_R8, D(-2147483649.0), 0, kRange},
    {'l', VT_R8, D(2.5), 0, kRange}, {'l', VT_R8, D(-0.0), 0, 0},
    {'l', VT_R8, D(NAN), 0, kRange}, {'l', VT_R8, D(INFINITY), 0, kRange},
    {'u', VT_R8, D(-INFINITY), 0, kRange}, {'l', VT_BOOL, 0xFFFF, 0xFFFFFFFF, 0},
    {'u', VT_BOOL, 0xFFFF, 0xFFFFFFFF, 0}, {'l', VT_ERROR, 0x80020004, 0x80020004, 0},
    {'l', VT_INT, I(-7), 0xFFFFFFF9, 0}, {'u', VT_UINT, 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {'l', VT_DATE, D(1.0), 1, 0}, {'l', VT_CY, 10000, 0, kMismatch},
    {'u', VT_DISPATCH, 0, 0, kMismatch},
    // 64-bit
    {'h', VT_R8, D(9223372036854775807.0), 0x8000000000000000ull, 0},
    {'h', VT_R8, D(18446744073709549568.0), 0xFFFFFFFFFFFFF800ull, 0},
    {'q', VT_R8, D(18446744073709551616.0), 0, kRange},
    {'p', VT_R8, D(-9223372036854775808.0), 0x8000000000000000ull, 0},
    {'m', VT_R8, D(-9223372036854777856.0), 0, kRange}, {'h', VT_R8, D(-1.0), 0xFFFFFFFFFFFFFFFFull, 0},
    {'h', VT_R8, D(0.5), 0, kRange}, {'h', VT_R4, F(-1.0f), 0xFFFFFFFFFFFFFFFFull, 0},
    {'h', VT_DATE, D(2.0), 2, 0}, {'h', VT_I8, 0x8000000000000000ull, 0x8000000000000000ull, 0},
    {'q', VT_UI8, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0}, {'h', VT_I4, I(-1), 0xFFFFFFFFFFFFFFFFull, 0},
    {'h', VT_UI4, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {'p', VT_I1, 0xFF, 0xFFFFFFFFFFFFFFFFull, 0},
    {'p', VT_UI1, 0xFF, 0xFF, 0}, {'q', VT_I2, 0xFFFF, 0xFFFFFFFFFFFFFFFFull, 0},
    {'q', VT_UI2, 0xFFFF, 0xFFFF, 0}, {'h', VT_INT, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull, 0},
    {'h', VT_UINT, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {'h', VT_BOOL, 0xFFFF, 0xFFFFFFFFFFFFFFFFull, 0},
    {'h', VT_ERROR, 0x80020004, 0x80020004, 0}, {'h', VT_BSTR, 0, 0, kMismatch},
    {'h', VT_DISPATCH, 0x1234, 0, kMismatch}, {'m', VT_UNKNOWN, 0x1234, 0, kMismatch},
    {'q', VT_DISPATCH, 0x1234, 0, kMismatch}, {'p', VT_DISPATCH, 0x123456789A, 0x123456789A, 0},
    {'p', VT_UNKNOWN, 0x123456789A, 0x123456789A, 0},
    {'m', VT_BSTR, 0, 0, 0},  // a null string is the empty text
    {'p', VT_BSTR, 0, 0, 0}, {'p', VT_EMPTY, 0, 0, kMismatch},
    {'h', VT_CY, 0, 0, kMismatch}, {'q', VT_DECIMAL, 0, 0, kMismatch},
    // d
    {'d', VT_I4, I(-5), D(-5.0), 0}, {'d', VT_I4, I(16777217), D(16777217.0), 0},
    {'d', VT_UI4, 4294967295u, D(4294967295.0), 0}, {'d', VT_I8, I(9007199254740992LL), D(9007199254740992.0), 0},
    {'d', VT_I8, I(9007199254740993LL), 0, kRange}, {'d', VT_I8, I(INT64_MAX), 0, kRange},
    {'d', VT_I8, I(INT64_MIN), D(-9223372036854775808.0), 0},
    {'d', VT_UI8, 0x8000000000000000ull, D(9223372036854775808.0), 0},
    {'d', VT_UI8, 0xFFFFFFFFFFFFFFFFull, 0, kRange}, {'d', VT_I1, 0xFF, D(-1.0), 0},
    {'d', VT_UI2, 0xFFFF, D(65535.0), 0}, {'d', VT_BOOL, 0xFFFF, 0, kMismatch},
    {'d', VT_ERROR, 0x80020004, D(2147614724.0), 0}, {'d', VT_R4, F(0.1f), D(static_cast<double>(0.1f)), 0},
    {'d', VT_R8, D(0.1), D(0.1), 0}, {'d', VT_DATE, D(45000.5), D(45000.5), 0},
    {'d', VT_BSTR, 0, 0, kMismatch}, {'d', VT_CY, 0, 0, kMismatch},
    {'d', VT_EMPTY, 0, 0, kMismatch}, {'d', VT_DISPATCH, 0, 0, kMismatch},
    // f
    {'f', VT_I4, I(16777216), F(16777216.0f), 0}, {'f', VT_I4, I(16777217), 0, kRange},
    {'f', VT_I4, I(-16777217), 0, kRange}, {'f', VT_I2, I(-32768), F(-32768.0f), 0},
    {'f', VT_UI1, 255, F(255.0f), 0}, {'f', VT_UI4, 4294967295u, 0, kRange},
    {'f', VT_UI4, 0xFFFFFF00u, F(4294967040.0f), 0}, {'f', VT_UINT, 16777217, 0, kRange},
    {'f', VT_INT, I(-16777216), F(-16777216.0f), 0}, {'f', VT_I8, I(1099511627776LL), F(1099511627776.0f), 0},
    {'f', VT_I8, I(INT64_MAX), 0, kRange}, {'f', VT_I8, I(INT64_MIN), F(-9223372036854775808.0f), 0},
    {'f', VT_UI8, 0xFFFFFFFFFFFFFFFFull, 0, kRange},
    {'f', VT_UI8, 0x8000000000000000ull, F(9223372036854775808.0f), 0}, {'f', VT_ERROR, 0x80020004, 0, kRange},
    {'f', VT_ERROR, 0x80000000, F(2147483648.0f), 0}, {'f', VT_R4, F(1.5f), F(1.5f), 0},
    {'f', VT_R8, D(0.1), F(0.1f), 0}, {'f', VT_R8, D(3.4028234663852886e38), F(3.4028234663852886e38f), 0},
    {'f', VT_R8, D(3.4028235e38 * 1.0000001), 0, kRange}, {'f', VT_R8, D(1e39), 0, kRange},
    {'f', VT_R8, D(-1e39), 0, kRange}, {'f', VT_R8, D(1e-40), 0, kRange},
    {'f', VT_R8, D(ldexp(1.0, -140)), F(ldexpf(1.0f, -140)), 0}, {'f', VT_R8, D(1e-50), 0, kRange},
    {'f', VT_R8, D(INFINITY), F(INFINITY), 0}, {'f', VT_R8, D(-0.0), F(-0.0f), 0},
    {'f', VT_DATE, D(1.5), F(1.5f), 0}, {'f', VT_BOOL, 0, 0, kMismatch},
    {'f', VT_BSTR, 0, 0, kMismatch}, {'f', VT_CY, 0, 0, kMismatch},
    // string letters without text
    {'s', VT_I4, 0, 0, 0}, {'s', VT_I4, 1, 0, kRange},
    {'w', VT_R8, D(-0.0), 0, 0}, {'w', VT_R8, D(0.5), 0, kRange},
    {'w', VT_R8, D(NAN), 0, kRange}, {'z', VT_R4, F(0.0f), 0, 0},
    {'y', VT_UI8, 0, 0, 0}, {'z', VT_I8, 5, 0, kRange},
    {'w', VT_I1, 0xFF, 0, kRange}, {'w', VT_UINT, 0, 0, 0},
    {'w', VT_DATE, 0, 0, kMismatch}, {'w', VT_BOOL, 0, 0, kMismatch},
    {'s', VT_ERROR, 0, 0, kMismatch}, {'w', VT_EMPTY, 0, 0, kMismatch},
    {'w', VT_DISPATCH, 0, 0, kMismatch}, {'s', VT_UNKNOWN, 0, 0, kMismatch},
    {'y', VT_CY, 0, 0, kMismatch}, {'w', VT_DECIMAL, 0, 0, kMismatch},
    {'w', VT_BSTR, 0, 0, 0},  // a null string passes a null pointer
};

TEST(ArgumentMatrix, EveryRowAgainstItsColumns) {
  CallScratch scratch;
  StartCallScratch(&scratch, 1);
  for (const MatrixCase& entry : kMatrixCases) {
    VARIANT argument = Make(entry.type, entry.bits);
    // A marker that none of the rows expects, so the failure branch can tell that the slot was not
    // written.
    Slot slot = 0x5A5A5A5A5A5A5A5Aull;
    // Texts and objects meet h and p as pointers in both builds; numbers meet them at their width.
    const bool pointerColumn = entry.type == VT_BSTR || entry.type == VT_DISPATCH || entry.type == VT_UNKNOWN;
    // The h and p rows list 64-bit results. The 64-bit form of the letter lets their numeric rows
    // hold in a 32-bit build too, where h and p themselves are narrower.
    const char letter = pointerColumn ? entry.letter : SixtyFourBitForm(entry.letter);
    Result<uint64_t> converted = ConvertArgument(&argument, letter, &slot, &scratch);
    const std::string where = std::string("letter ") + letter + " type " + std::to_string(entry.type) +
                              " bits " + std::to_string(entry.bits);
    if (entry.messageId == 0) {
      if (!converted.ok()) {
        ADD_FAILURE() << where << " failed with " << converted.failure().messageId;
        // Reports the row and goes on, because value() has no meaning after a failure and the
        // remaining rows should still run.
        continue;
      }
      // The value handed back and the value stored in the slot are separate outputs and must both
      // be right.
      EXPECT_EQ(Significant(letter, converted.value()), Significant(letter, entry.expected)) << where;
      EXPECT_EQ(Significant(letter, slot), Significant(letter, entry.expected)) << where;
    } else {
      if (converted.ok()) {
        ADD_FAILURE() << where << " converted to " << converted.value();
        continue;
      }
      EXPECT_EQ(converted.failure().messageId, entry.messageId) << where;
      EXPECT_EQ(converted.failure().hresult, HresultOf(entry.messageId)) << where;
      EXPECT_EQ(slot, 0x5A5A5A5A5A5A5A5Aull) << where << ": a failure stores nothing";
    }
    // The table holds lower-case letters, which are inputs, so none may register an output for the
    // write-back.
    EXPECT_EQ(scratch.outputCount, 0u);
  }
  ReleaseTemporaries(&scratch);
}

// FillArgumentSlots takes shortcuts for common cells; every case must come out of it bit for bit
// as out of the cell itself, failures included.
TEST(ArgumentMatrix, ArgumentSlotsAgreeWithTheCells) {
  for (const MatrixCase& entry : kMatrixCases) {
    // Each path gets its own scratch and its own copy of the argument, so the first conversion
    // cannot influence the second.
    CallScratch cellScratch;
    StartCallScratch(&cellScratch, 1);
    VARIANT single = Make(entry.type, entry.bits);
    Slot cellSlot = 0x5A5A5A5A5A5A5A5Aull;
    // Uses the row's letter as it stands. Both paths run in the same build, so their widths agree
    // and the expected column is not needed.
    Result<uint64_t> byCell = ConvertArgument(&single, entry.letter, &cellSlot, &cellScratch);

    CallScratch fillScratch;
    StartCallScratch(&fillScratch, 1);
    VARIANT argument = Make(entry.type, entry.bits);
    VARIANT copies[1];
    Slot area[1] = {0x5A5A5A5A5A5A5A5Aull};
    const char letters[2] = {entry.letter, 0};
    Status filled = FillArgumentSlots(1, &argument, letters, area, copies, &fillScratch);

    const std::string where = std::string("letter ") + entry.letter + " type " + std::to_string(entry.type) +
                              " bits " + std::to_string(entry.bits);
    ASSERT_EQ(filled.ok(), byCell.ok()) << where;
    if (filled.ok()) {
      // Compares all 64 bits, including those Significant would mask. That works because no row
      // stores an address that depends on the run: strings are null and there is no v row.
      EXPECT_EQ(area[0], cellSlot) << where;
    } else {
      EXPECT_EQ(filled.failure().messageId, byCell.failure().messageId) << where;
      EXPECT_EQ(filled.failure().hresult, byCell.failure().hresult) << where;
    }
    ReleaseTemporaries(&cellScratch);
    ReleaseTemporaries(&fillScratch);
  }
}

TEST(ArgumentMatrix, NoSlotHandsTheValueBack) {
  VARIANT argument = Make(VT_R8, D(-3.0));
  // Both pointers may be null for a number: the value is then just returned. -3 as a byte is 0xFD.
  Result<uint64_t> converted = ConvertArgument(&argument, 'c', nullptr, nullptr);
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value() & 0xFF, 0xFDu);
  VARIANT real = Make(VT_I4, 2);
  Result<uint64_t> asDouble = ConvertArgument(&real, 'd', nullptr, nullptr);
  ASSERT_TRUE(asDouble.ok());
  EXPECT_EQ(SlotToDouble(asDouble.value()), 2.0);
}

// Script engines leave garbage in the value field of a Null; it converts as 0 for every letter
// without that field being read.
TEST(ArgumentMatrix, NullIsZeroWhateverItsValueField) {
  // Runs through the lower-case letters except v, which passes the variant's address and not a
  // value.
  for (char letter : std::string("bcnltuhmpqdfwszy")) {
    VARIANT null = Make(VT_NULL, 0xDEADBEEFCAFEF00Dull);
    Slot slot = 0x5A5A5A5A5A5A5A5Aull;
    // The string letters need no scratch here, because a Null becomes a null pointer and no text
    // has to be converted.
    Result<uint64_t> converted = ConvertArgument(&null, letter, &slot, nullptr);
    ASSERT_TRUE(converted.ok()) << letter;
    EXPECT_EQ(converted.value(), 0u) << letter;
    EXPECT_EQ(slot, 0u) << letter;
  }
  // All ones would be a NaN if the field were read as a double, so 0.0 shows that it was not.
  VARIANT null = Make(VT_NULL, 0xFFFFFFFFFFFFFFFFull);
  Result<uint64_t> asDouble = ConvertArgument(&null, 'd', nullptr, nullptr);
  ASSERT_TRUE(asDouble.ok());
  EXPECT_EQ(SlotToDouble(asDouble.value()), 0.0);
}

TEST(ArgumentMatrix, TextForTheSixtyFourBitLetters) {
  // Of these letters, m and q parse text and l, h and d refuse it as a type mismatch. Parsing
  // takes decimal and 0x forms, and empty text is 0. "12a" is an invalid argument, while
  // 18446744073709551616 is 2^64, one more than 64 bits hold, and so out of range.
  struct TextCase {
    char letter;
    const wchar_t* text;
    uint64_t expected;
    uint16_t messageId;
  } cases[] = {
      {'q', L"0x10", 16, 0},
      {'m', L"-1", 0xFFFFFFFFFFFFFFFFull, 0},
      {'q', L"18446744073709551615", 0xFFFFFFFFFFFFFFFFull, 0},
      {'m', L"12a", 0, kInvalid},
      {'q', L"18446744073709551616", 0, kRange},
      {'m', L"", 0, 0},
      {'l', L"12", 0, kMismatch},
      {'h', L"12", 0, kMismatch},
      {'d', L"12", 0, kMismatch},
  };
  for (const TextCase& entry : cases) {
    BSTR text = SysAllocString(entry.text);
    VARIANT argument = Make(VT_BSTR, 0);
    argument.bstrVal = text;
    // Neither a slot nor a scratch is needed, since a parsed number requires no temporary.
    Result<uint64_t> converted = ConvertArgument(&argument, entry.letter, nullptr, nullptr);
    if (entry.messageId == 0) {
      ASSERT_TRUE(converted.ok()) << entry.letter;
      EXPECT_EQ(converted.value(), entry.expected) << entry.letter;
    } else {
      ASSERT_FALSE(converted.ok()) << entry.letter;
      EXPECT_EQ(converted.failure().messageId, entry.messageId) << entry.letter;
      EXPECT_EQ(converted.failure().hresult, HresultOf(entry.messageId));
    }
    SysFreeString(text);
  }
}

TEST(ArgumentMatrix, PointerLetterTakesStringAddressAndInterfacePointer) {
  BSTR text = SysAllocString(L"abc");
  VARIANT argument = Make(VT_BSTR, 0);
  argument.bstrVal = text;
  Result<uint64_t> converted = ConvertArgument(&argument, 'p', nullptr, nullptr);
  ASSERT_TRUE(converted.ok());
  // The address is that of the caller's own BSTR, not of a copy, so the string must stay alive as
  // long as native code uses the pointer. PointerBits reduces the value to the pointer width of
  // the build.
  EXPECT_EQ(PointerBits(converted.value()), reinterpret_cast<uintptr_t>(text));
  SysFreeString(text);
}

TEST(ArgumentMatrix, VariantLetterIsTheAddressForEveryType) {
  // The list mixes plain types, arrays, references and a number that is no named type, since v
  // must not look at the type at all.
  const VARTYPE types[] = {VT_EMPTY, VT_NULL, VT_I4, VT_BSTR, VT_DISPATCH, VT_DECIMAL, VT_VARIANT, 15, VT_UINT,
                           VT_ARRAY | VT_VARIANT, VT_BYREF | VT_I4, VT_RECORD};
  for (VARTYPE type : types) {
    // 0x1234 is no usable address, so following it for one of the pointer types would fault.
    VARIANT argument = Make(type, 0x1234);
    Slot slot = 0;
    Result<uint64_t> converted = ConvertArgument(&argument, 'v', &slot, nullptr);
    ASSERT_TRUE(converted.ok()) << type;
    // The slot points at the caller's VARIANT itself, so the argument has to outlive the native
    // call.
    EXPECT_EQ(slot, reinterpret_cast<uintptr_t>(&argument)) << type;
    EXPECT_EQ(argument.vt, type);
  }
}

TEST(ArgumentMatrix, TypesBeyondTheColumnsAreRefused) {
  const VARTYPE types[] = {VT_ARRAY | VT_VARIANT, VT_BYREF | VT_I4, VT_RECORD, 24, VT_ARRAY | VT_UI1};
  for (VARTYPE type : types) {
    // S and W belong here because string outputs report a failure. The numeric output letters are
    // left out, since they swallow it, as the tests below show.
    for (char letter : std::string("lpdfwsSW")) {
      VARIANT argument = Make(type, 0x1234);
      CallScratch scratch;
      StartCallScratch(&scratch, 1);
      Result<uint64_t> converted = ConvertArgument(&argument, letter, nullptr, &scratch);
      ASSERT_FALSE(converted.ok()) << letter << " " << type;
      EXPECT_EQ(converted.failure().messageId, kMismatch);
      // A refused S or W must not stay registered, or the write-back would later touch an argument
      // that was not converted.
      EXPECT_EQ(scratch.outputCount, 0u);
    }
  }
}

// ---- output letters ----

struct OutputCase {
  char letter;
  VARTYPE type;
  uint64_t bits;
  bool convertsCell;   // the cell receives expected (else it keeps its bits)
  // What the cell holds afterwards; for a swallowed failure these are the original bits.
  uint64_t expected;
};

// A numeric output letter does not fail on an unsuitable value, because the native function may be
// about to overwrite it. The cell keeps its bits and just the type changes: 2.5 under L stays the
// bits of the double 2.5, now labelled VT_I4.
TEST(OutputLetters, CellsSwallowConversionFailuresAndBecomeI4) {
  const OutputCase cases[] = {
      {'L', VT_I4, 7, true, 7},
      {'L', VT_EMPTY, 0x77, false, 0x77},
      {'L', VT_R8, D(2.5), false, D(2.5)},
      {'N', VT_R8, D(3.0), true, 3},
      {'N', VT_R8, D(70000.0), false, D(70000.0)},
      {'M', VT_BSTR, 0, true, 0},
      {'D', VT_I4, 3, true, D(3.0)},
      {'F', VT_I4, 16777217, false, 16777217},
      {'L', VT_ARRAY | VT_VARIANT, 0x1234, false, 0x1234},
      {'H', VT_NULL, 0xDEADBEEF, true, 0},
      {'B', VT_BOOL, 0xFFFF, true, 0xFF},
  };
  for (const OutputCase& entry : cases) {
    CallScratch scratch;
    StartCallScratch(&scratch, 1);
    VARIANT argument = Make(entry.type, entry.bits);
    // The slot given is the argument's own value field, so the conversion reads and writes the
    // same eight bytes. That is what lets a native function write straight into the variable.
    Slot* cell = reinterpret_cast<Slot*>(&argument.llVal);
    Result<uint64_t> converted = ConvertArgument(&argument, entry.letter, cell, &scratch);
    ASSERT_TRUE(converted.ok()) << entry.letter << " " << entry.type;
    EXPECT_EQ(argument.vt, VT_I4) << entry.letter;
    // The masks are defined for lower-case letters, so the output letter is lowered first. For B a
    // true VT_BOOL then compares as 0xFF.
    EXPECT_EQ(Significant(LowerLetter(entry.letter), *cell), Significant(LowerLetter(entry.letter), entry.expected))
        << entry.letter << " " << entry.type;
    // Registered even when the conversion was dropped, since the value written by the callee has
    // to be read back in either case.
    ASSERT_EQ(scratch.outputCount, 1u);
    EXPECT_EQ(scratch.outputs[0].variant, &argument);
    EXPECT_EQ(scratch.outputs[0].letter, entry.letter);
  }
}

TEST(OutputLetters, TextThatIsNoNumberIsDroppedForM) {
  // The lower-case m reports "12a" as an invalid argument; under M the same text must pass.
  CallScratch scratch;
  StartCallScratch(&scratch, 1);
  BSTR text = SysAllocString(L"12a");
  VARIANT argument = Make(VT_BSTR, 0);
  argument.bstrVal = text;
  Result<uint64_t> converted = ConvertArgument(&argument, 'M', reinterpret_cast<Slot*>(&argument.llVal), &scratch);
  EXPECT_TRUE(converted.ok());
  // Once relabelled, the variant no longer owns the string. The test therefore frees it through
  // its own variable.
  EXPECT_EQ(argument.vt, VT_I4);
  EXPECT_EQ(scratch.outputCount, 1u);
  SysFreeString(text);
}

// The string output letters S, W, Z and Y need a text or a zero. A nonzero number is out of range,
// and an empty or boolean argument is a type mismatch.
TEST(OutputLetters, StringOutputsKeepTheirFailures) {
  struct Case {
    char letter;
    VARTYPE type;
    uint64_t bits;
    uint16_t messageId;
  } cases[] = {
      {'W', VT_I4, 5, kRange}, {'S', VT_EMPTY, 0, kMismatch}, {'Z', VT_R8, D(1.0), kRange}, {'Y', VT_BOOL, 0, kMismatch}};
  for (const Case& entry : cases) {
    CallScratch scratch;
    StartCallScratch(&scratch, 1);
    VARIANT argument = Make(entry.type, entry.bits);
    Slot slot = 0;
    Result<uint64_t> converted = ConvertArgument(&argument, entry.letter, &slot, &scratch);
    ASSERT_FALSE(converted.ok()) << entry.letter;
    EXPECT_EQ(converted.failure().messageId, entry.messageId);
    EXPECT_EQ(argument.vt, entry.type) << "the type is kept";
    EXPECT_EQ(scratch.outputCount, 0u);
  }
}

TEST(OutputLetters, StringOutputWithZeroIsRegisteredWithANullPointer) {
  CallScratch scratch;
  StartCallScratch(&scratch, 1);
  VARIANT argument = Make(VT_I4, 0);
  // Starts as 1, so a 0 afterwards proves that the null pointer was stored.
  Slot slot = 1;
  ASSERT_TRUE(ConvertArgument(&argument, 'W', &slot, &scratch).ok());
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(argument.vt, VT_I4);
  // The argument still counts as an output although the callee gets no buffer to write to.
  EXPECT_EQ(scratch.outputCount, 1u);
}

// A call has room for 16 output arguments. The next one must fail without adding an entry, so the
// count stays at 16.
TEST(OutputLetters, SeventeenthOutputFails) {
  CallScratch scratch;
  StartCallScratch(&scratch, 17);
  VARIANT arguments[17];
  for (int i = 0; i < 17; ++i) arguments[i] = Make(VT_I4, i);
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(ConvertArgument(&arguments[i], 'L', reinterpret_cast<Slot*>(&arguments[i].llVal), &scratch).ok());
  }
  Result<uint64_t> converted = ConvertArgument(&arguments[16], 'L', reinterpret_cast<Slot*>(&arguments[16].llVal), &scratch);
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.failure().messageId, MSG_TOO_MANY_OUTPUTS);
  EXPECT_EQ(converted.failure().hresult, E_OUTOFMEMORY);
  EXPECT_EQ(scratch.outputCount, 16u);
}

// ---- FillArgumentSlots ----

class FillFixture : public testing::Test {
 protected:
  // Started with no arguments; Fill sets the real count once it knows the list.
  void SetUp() override { StartCallScratch(&scratch, 0); }
  void TearDown() override { ReleaseTemporaries(&scratch); }
  // Takes the arguments in DISPPARAMS order, last one first, while the letters run from the first
  // parameter on. The variants are copied bitwise: pointers inside them still lead to the test's
  // variables, but changes to an argument itself appear in arguments.
  Status Fill(std::initializer_list<VARIANT*> rgvargOrder, const char* letters) {
    count = static_cast<uint32_t>(rgvargOrder.size());
    uint32_t i = 0;
    for (VARIANT* variant : rgvargOrder) arguments[i++] = *variant;
    scratch.argCount = count;
    // Marks all eight slots, so a test can see which ones were not written.
    for (Slot& slot : area) slot = 0xEEEEEEEEEEEEEEEEull;
    return FillArgumentSlots(count, arguments, letters, area, copies, &scratch);
  }
  CallScratch scratch;
  uint32_t count = 0;
  VARIANT arguments[8];
  // Room for the private copies that typed references are converted from, one per argument.
  VARIANT copies[8];
  alignas(16) Slot area[8];
};

TEST_F(FillFixture, LastArgumentFirstIntoItsOwnSlot) {
  VARIANT first = Make(VT_I4, 1), second = Make(VT_R8, D(2.5)), third = Make(VT_I2, 3);
  ASSERT_TRUE(Fill({&third, &second, &first}, "ldn").ok());
  // The letters "ldn" belong to first, second and third, and slot 0 belongs to the first parameter
  // although it stands last in the list.
  EXPECT_EQ(area[0] & 0xFFFFFFFF, 1u);
  EXPECT_EQ(SlotToDouble(area[1]), 2.5);
  EXPECT_EQ(area[2] & 0xFFFF, 3u);
  // There is no fourth argument, so the marker must survive.
  EXPECT_EQ(area[3], 0xEEEEEEEEEEEEEEEEull);
}

TEST_F(FillFixture, FirstFailureStopsAndLeavesEarlierParametersAlone) {
  // rgvarg[0] is parameter 2 and is converted first; parameter 1 fails; parameter 0 is not reached.
  VARIANT parameter0 = Make(VT_EMPTY, 0x99), parameter1 = Make(VT_BSTR, 0), parameter2 = Make(VT_I4, 4);
  // L would change parameter 0 to VT_I4 and register it. Neither may happen, because the mismatch
  // of the BSTR under l stops the run before it.
  Status filled = Fill({&parameter2, &parameter1, &parameter0}, "Lll");
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.failure().messageId, kMismatch);
  EXPECT_EQ(area[2] & 0xFFFFFFFF, 4u);
  EXPECT_EQ(arguments[2].vt, VT_EMPTY) << "the output parameter 0 was not reached";
  EXPECT_EQ(scratch.outputCount, 0u);
}

// A failure after the native call (the result's conversion) or during the write-back puts the
// variables back as they were before the call, whatever the native function wrote into them.
TEST_F(FillFixture, RestoredOutputsUndoConversionNativeWritesAndWriteBack) {
  // The first round restores right after the native writes, the second after the write-back has
  // changed the variables as well.
  for (bool writtenBack : {false, true}) {
    BSTR text = SysAllocString(L"abcd");
    VARIANT number = Make(VT_R8, D(2.5)), string = Make(VT_BSTR, reinterpret_cast<uintptr_t>(text));
    // References make the outputs the test's own variables, as a script's are, so the restored
    // state can be checked in number and string.
    VARIANT refNumber = Make(VT_BYREF | VT_VARIANT, 0), refString = Make(VT_BYREF | VT_VARIANT, 0);
    refNumber.pvarVal = &number;
    refString.pvarVal = &string;
    // Each round releases the scratch at its end, so it has to be started again here.
    StartCallScratch(&scratch, 2);
    ASSERT_TRUE(Fill({&refString, &refNumber}, "LS").ok());
    ASSERT_EQ(scratch.outputCount, 2u);
    *reinterpret_cast<int32_t*>(area[0]) = 99;  // what the native function writes
    // The slot of S holds the address of a narrow buffer. Three bytes are "xy" with its
    // terminator, which fits where "abcd" stood.
    memcpy(reinterpret_cast<char*>(area[1]), "xy", 3);
    if (writtenBack) {
      ASSERT_TRUE(WriteBackOutputs(&scratch).ok());
      // The write-back shortens the BSTR in place: text still points to the same string, now two
      // characters long.
      ASSERT_EQ(SysStringLen(text), 2u);
    }
    RestoreOutputs(&scratch);
    EXPECT_EQ(number.vt, VT_R8) << writtenBack;
    EXPECT_EQ(number.dblVal, 2.5) << writtenBack;
    EXPECT_EQ(string.vt, VT_BSTR) << writtenBack;
    // The pointer must be the old one too, because the test, like a script engine, still owns that
    // very string. Restoring therefore has to bring back its length and characters in place.
    EXPECT_EQ(string.bstrVal, text) << writtenBack;
    EXPECT_EQ(SysStringLen(text), 4u) << writtenBack;
    EXPECT_EQ(std::wstring(text), L"abcd") << writtenBack;
    // Restoring works from the scratch, so the temporaries go only after it. TearDown releases the
    // same scratch once more, so a second release has to be harmless.
    ReleaseTemporaries(&scratch);
    SysFreeString(text);
  }
}

TEST_F(FillFixture, ReferenceChainsAreFollowedToAnyDepth) {
  VARIANT value = Make(VT_I4, 42);
  VARIANT level1 = Make(VT_BYREF | VT_VARIANT, 0), level2 = Make(VT_BYREF | VT_VARIANT, 0),
          level3 = Make(VT_BYREF | VT_VARIANT, 0);
  level1.pvarVal = &value;
  level2.pvarVal = &level1;
  level3.pvarVal = &level2;
  ASSERT_TRUE(Fill({&level3}, "L").ok());
  // Three references lead to value, and the slot holds the address of its value field. A native
  // write through the slot thus reaches the variable with no copy in between.
  EXPECT_EQ(area[0], reinterpret_cast<uintptr_t>(&value.llVal)) << "the cell is the variable itself";
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.llVal & 0xFFFFFFFF, 42);
  ASSERT_EQ(scratch.outputCount, 1u);
  EXPECT_EQ(scratch.outputs[0].variant, &value);
}

// For v, each reference is followed once. level1 yields &value, but level2 yields &level1, which
// is itself a reference and is passed on as such.
TEST_F(FillFixture, VariantLetterFollowsOneLevelOnly) {
  VARIANT value = Make(VT_I4, 42);
  VARIANT level1 = Make(VT_BYREF | VT_VARIANT, 0), level2 = Make(VT_BYREF | VT_VARIANT, 0);
  level1.pvarVal = &value;
  level2.pvarVal = &level1;
  ASSERT_TRUE(Fill({&level2, &level1}, "vv").ok());
  EXPECT_EQ(area[0], reinterpret_cast<uintptr_t>(&value));
  EXPECT_EQ(area[1], reinterpret_cast<uintptr_t>(&level1));
}

TEST_F(FillFixture, TypedReferencesConvertFromAPrivateCopy) {
  LONG number = -7;
  VARIANT reference = Make(VT_BYREF | VT_I4, 0);
  reference.plVal = &number;
  ASSERT_TRUE(Fill({&reference, &reference, &reference}, "vLl").ok());
  EXPECT_EQ(area[2] & 0xFFFFFFFF, 0xFFFFFFF9u);
  EXPECT_EQ(area[1], reinterpret_cast<uintptr_t>(&copies[1].llVal)) << "the cell lies in the copy";
  EXPECT_EQ(copies[1].vt, VT_I4);
  EXPECT_EQ(area[0], reinterpret_cast<uintptr_t>(&arguments[2])) << "v keeps the typed reference";
  *reinterpret_cast<int32_t*>(area[1]) = 99;  // what a native function would write
  EXPECT_EQ(number, -7) << "the write reaches the caller only in the write-back after the call";
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(arguments[i].vt, VT_BYREF | VT_I4);
    EXPECT_EQ(arguments[i].plVal, &number);
  }
}

TEST_F(FillFixture, ReferencedArrayIsRefusedUnlessForV) {
  SAFEARRAY* array = nullptr;
  VARIANT reference = Make(VT_BYREF | VT_ARRAY | VT_VARIANT, 0);
  reference.pparray = &array;
  // p accepts strings and interface pointers but no array, not even through a reference. v takes
  // the same argument, because it passes the address of the VARIANT without looking inside.
  Status filled = Fill({&reference}, "p");
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.failure().messageId, kMismatch);
  ASSERT_TRUE(Fill({&reference}, "v").ok());
  EXPECT_EQ(area[0], reinterpret_cast<uintptr_t>(&arguments[0]));
}

TEST_F(FillFixture, BrokenReferencesFailInsteadOfFaulting) {
  VARIANT cycle = Make(VT_BYREF | VT_VARIANT, 0);
  arguments[0] = cycle;
  // Built in place rather than through Fill, because the reference has to point at the very
  // element that is handed over. Following it returns to the same variant each time, so the walk
  // needs a limit to end with a mismatch.
  arguments[0].pvarVal = &arguments[0];
  Status filled = FillArgumentSlots(1, arguments, "l", area, copies, &scratch);
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.failure().messageId, kMismatch);
  // A null target must be noticed before it is read, both for a reference to a VARIANT and, below,
  // for a typed one.
  VARIANT null = Make(VT_BYREF | VT_VARIANT, 0);
  filled = Fill({&null}, "l");
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.failure().messageId, kMismatch);
  VARIANT nullTyped = Make(VT_BYREF | VT_I4, 0);
  filled = Fill({&nullTyped}, "l");
  ASSERT_FALSE(filled.ok());
  EXPECT_EQ(filled.failure().messageId, kMismatch);
}

// ---- DerefVariant ----

TEST(DerefVariant, CopiesTheWidthOfTheType) {
  unsigned char bytes[16];
  // The bytes run from 0xF0 to 0xFF, all different and with the top bit set. A wrong width or a
  // sign extension therefore changes the result.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xF0 + i);
  struct Case {
    VARTYPE type;
    // How many bytes are read from the target. The pointer types are listed with 8 in both builds,
    // the full value field.
    size_t width;
  } cases[] = {{VT_I1, 1}, {VT_UI1, 1}, {VT_I2, 2},  {VT_BOOL, 2}, {VT_UI2, 2},  {VT_I4, 4},     {VT_R4, 4},
               {VT_ERROR, 4}, {VT_UI4, 4}, {VT_INT, 4}, {VT_UINT, 4}, {VT_NULL, 8}, {VT_R8, 8},  {VT_CY, 8},
               {VT_DATE, 8}, {VT_BSTR, 8}, {VT_DISPATCH, 8}, {VT_UNKNOWN, 8}, {VT_I8, 8}, {VT_UI8, 8}};
  for (const Case& entry : cases) {
    VARIANT source = Make(VT_BYREF | entry.type, 0);
    source.byref = bytes;
    // The marker shows that the bytes above the width are cleared: a VT_I2 must give 0xF1F0 and
    // not 0xAAAAAAAAAAAAF1F0.
    VARIANT destination = Make(VT_EMPTY, 0xAAAAAAAAAAAAAAAAull);
    ASSERT_TRUE(DerefVariant(&source, &destination).ok()) << entry.type;
    EXPECT_EQ(destination.vt, entry.type);
    uint64_t expected = 0;
    // Copies just the width into a zeroed integer. BSTR and interface types are compared as bits
    // in the same way, and their made-up addresses must not be followed.
    memcpy(&expected, bytes, entry.width);
    EXPECT_EQ(destination.ullVal, expected) << entry.type;
  }
}

TEST(DerefVariant, DecimalBecomesTheWholeVariant) {
  DECIMAL decimal;
  memset(&decimal, 0, sizeof decimal);
  // In a VARIANT this field shares its bytes with vt. Copying the DECIMAL over the destination
  // would leave 0x7777 as its type, so the type has to be set after the copy.
  decimal.wReserved = 0x7777;
  decimal.scale = 2;
  decimal.sign = DECIMAL_NEG;
  decimal.Lo64 = 12345;
  decimal.Hi32 = 9;
  VARIANT source = Make(VT_BYREF | VT_DECIMAL, 0);
  source.pdecVal = &decimal;
  VARIANT destination = Make(VT_EMPTY, 0);
  ASSERT_TRUE(DerefVariant(&source, &destination).ok());
  EXPECT_EQ(destination.vt, VT_DECIMAL);
  EXPECT_EQ(destination.decVal.scale, 2);
  EXPECT_EQ(destination.decVal.sign, DECIMAL_NEG);
  EXPECT_EQ(destination.decVal.Lo64, 12345u);
  EXPECT_EQ(destination.decVal.Hi32, 9u);
}

TEST(DerefVariant, RefusedTypes) {
  VARIANT inner = Make(VT_I4, 1);
  // These types are refused after the destination has been given the bare type without VT_BYREF. A
  // caller must not take the changed vt as a sign of success.
  const VARTYPE setsType[] = {VT_EMPTY, VT_VARIANT, 15};
  for (VARTYPE type : setsType) {
    VARIANT source = Make(VT_BYREF | type, 0);
    source.byref = &inner;
    VARIANT destination = Make(VT_I4, 5);
    Status status = DerefVariant(&source, &destination);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().messageId, kMismatch);
    EXPECT_EQ(status.failure().hresult, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(destination.vt, type);
  }
  // For these types the refusal comes before anything is written, so the destination keeps both
  // its type and its value 5.
  const VARTYPE untouched[] = {VT_ARRAY | VT_I4, VT_RECORD, 24};
  for (VARTYPE type : untouched) {
    VARIANT source = Make(VT_BYREF | type, 0);
    source.byref = &inner;
    VARIANT destination = Make(VT_I4, 5);
    Status status = DerefVariant(&source, &destination);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().messageId, kMismatch);
    EXPECT_EQ(destination.vt, VT_I4);
    EXPECT_EQ(destination.llVal, 5);
  }
}

}  // namespace
