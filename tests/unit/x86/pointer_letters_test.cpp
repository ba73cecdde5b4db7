// h and p on x86: 32 bits wide, accepted over the union of the signed and unsigned 32-bit ranges,
// converted back as l and u, four bytes in memory.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "convert/argument_conversion.h"
#include "convert/letter_info.h"
#include "convert/result_conversion.h"
#include "convert/type_letters.h"
#include "resources/message_ids.h"

namespace {

// Zeroing the whole structure first leaves no stray bytes in the fields this helper does not set.
// The bits go in through llVal, the widest integer member, so any other member of the union reads
// the same pattern: D(0.5) stored here reads back as 0.5 through dblVal.
VARIANT Make(VARTYPE type, uint64_t bits) {
  VARIANT variant;
  memset(&variant, 0, sizeof variant);
  variant.vt = type;
  variant.llVal = static_cast<LONGLONG>(bits);
  return variant;
}
uint64_t D(double value) { return DoubleToSlot(value); }

struct ArgumentCase {
  VARTYPE type;
  uint64_t bits;
  uint32_t expected;   // the low word of the slot, when messageId is 0
  uint16_t messageId;
};

// The rows sit on both sides of each limit: 4294967295 passes and 4294967296 does not, -2147483648
// passes and -2147483649 does not. The row with 1 shifted left by 32 has a low word of zero, so a
// conversion that merely cut the value down would wrongly accept it as 0.
const ArgumentCase kArgumentCases[] = {
    {VT_I4, static_cast<uint64_t>(-1), 0xFFFFFFFFu, 0},
    {VT_R8, D(4294967295.0), 0xFFFFFFFFu, 0},
    {VT_R8, D(-2147483648.0), 0x80000000u, 0},
    {VT_R8, D(4294967296.0), 0, MSG_OUT_OF_RANGE},
    {VT_R8, D(-2147483649.0), 0, MSG_OUT_OF_RANGE},
    {VT_I8, uint64_t{1} << 32, 0, MSG_OUT_OF_RANGE},
    {VT_I8, static_cast<uint64_t>(-2147483648LL), 0x80000000u, 0},
    {VT_UI8, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    {VT_UI8, 0x100000000ull, 0, MSG_OUT_OF_RANGE},
    {VT_UI4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    {VT_R8, D(0.5), 0, MSG_OUT_OF_RANGE},
};

TEST(PointerLettersX86, ArgumentsAcceptTheUnionOfBoth32BitRanges) {
  for (char letter : {'h', 'p'}) {
    for (const ArgumentCase& c : kArgumentCases) {
      VARIANT argument = Make(c.type, c.bits);
      Slot slot = 0;
      Result<uint64_t> converted = ConvertArgument(&argument, letter, &slot, nullptr);
      const std::string where = std::string(1, letter) + " type " + std::to_string(c.type) + " bits " +
                                std::to_string(c.bits);
      if (c.messageId == 0) {
        // The assertion leaves the test on failure, so value() is not asked of a failed result.
        ASSERT_TRUE(converted.ok()) << where;
        // The cast restricts the check to the low word; the upper half of the 64-bit value is not
        // pinned down here.
        EXPECT_EQ(static_cast<uint32_t>(converted.value()), c.expected) << where;
      } else {
        ASSERT_FALSE(converted.ok()) << where;
        EXPECT_EQ(converted.failure().messageId, c.messageId) << where;
      }
      // The same verdict as the 32-bit letter of the same sign.
      VARIANT again = Make(c.type, c.bits);
      // Only success or failure is compared with the twin letter, l for h and u for p.
      Result<uint64_t> twin = ConvertArgument(&again, letter == 'h' ? 'l' : 'u', nullptr, nullptr);
      EXPECT_EQ(twin.ok(), converted.ok()) << where;
    }
  }
}

TEST(PointerLettersX86, TextAndObjectsAreTakenByPOnly) {
  BSTR text = SysAllocString(L"abc");
  VARIANT argument = Make(VT_BSTR, 0);
  argument.bstrVal = text;
  Result<uint64_t> address = ConvertArgument(&argument, 'p', nullptr, nullptr);
  ASSERT_TRUE(address.ok());
  // This cast compiles only where a pointer has 32 bits, which ties the test to x86.
  EXPECT_EQ(static_cast<uint32_t>(address.value()), reinterpret_cast<uint32_t>(text));
  Result<uint64_t> signedText = ConvertArgument(&argument, 'h', nullptr, nullptr);
  ASSERT_FALSE(signedText.ok());
  EXPECT_EQ(signedText.failure().messageId, MSG_TYPE_MISMATCH);
  SysFreeString(text);
  // The number is not the address of a real object, so the conversion has to pass it on without
  // calling through it.
  VARIANT object = Make(VT_DISPATCH, 0x12345678);
  Result<uint64_t> pointer = ConvertArgument(&object, 'p', nullptr, nullptr);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(static_cast<uint32_t>(pointer.value()), 0x12345678u);
  EXPECT_FALSE(ConvertArgument(&object, 'h', nullptr, nullptr).ok());
  EXPECT_FALSE(ConvertArgument(&object, 'l', nullptr, nullptr).ok()) << "the 32-bit row's other letters take no object";
}

struct ResultCase {
  char letter;
  uint64_t bits;
  VARTYPE type;
  // A double holds each 32-bit integer exactly, signed or unsigned, so one field serves both VT_I4
  // and VT_R8 rows.
  double value;
};

TEST(PointerLettersX86, ResultsAsTheThirtyTwoBitLetters) {
  // Bits above the low 32 must not matter: 0x1234567800000005 gives 5. For p the type changes at
  // 0x80000000, the first value VT_I4 cannot hold, so 2147483647 stays an integer and 2147483648
  // becomes a double.
  const ResultCase cases[] = {
      {'h', 0x80000000u, VT_I4, -2147483648.0}, {'h', 0xFFFFFFFFu, VT_I4, -1},
      {'h', 0x1234567800000005ull, VT_I4, 5},   {'p', 0x7FFFFFFFu, VT_I4, 2147483647.0},
      {'p', 0x80000000u, VT_R8, 2147483648.0},  {'p', 0xFFFFFFFFFFFFFFFFull, VT_R8, 4294967295.0},
      {'H', 0xFFFFFFFF00000007ull, VT_I4, 7},   {'P', 0xAAAAAAAAFFFFFFFEull, VT_R8, 4294967294.0},
  };
  for (const ResultCase& c : cases) {
    VARIANT destination;
    // The fill makes an unwritten vt read 0xCCCC, which matches no expected type.
    memset(&destination, 0xCC, sizeof destination);
    const std::string where = std::string(1, c.letter) + " bits " + std::to_string(c.bits);
    ASSERT_TRUE(ConvertResult(NativeResult{c.bits, 0}, c.letter, &destination, nullptr).ok()) << where;
    EXPECT_EQ(destination.vt, c.type) << where;
    EXPECT_EQ(destination.vt == VT_I4 ? destination.lVal : destination.dblVal, c.value) << where;
  }
}

TEST(PointerLettersX86, FourBytesInMemory) {
  for (char letter : {'h', 'p', 'H', 'P'}) {
    EXPECT_EQ(LookupLetter(static_cast<unsigned char>(LowerLetter(letter))).width, 4u) << letter;
    unsigned char memory[12];
    memset(memory, 0xEE, sizeof memory);
    // Starting at offset 2 leaves marker bytes on both sides. The low word 0x04030201 lands as 01
    // 02 03 04 in memory[2] to memory[5], so the returned pointer is memory + 6.
    Result<uint8_t*> written = WriteNative(memory + 2, letter, 0x0807060504030201ull);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), memory + 6) << letter;
    EXPECT_EQ(memory[6], 0xEE) << letter << ": nothing past the four bytes";
    Result<NativeResult> read = ReadNative(memory + 2, letter);
    ASSERT_TRUE(read.ok());
    // The top bit of 0x04030201 is clear, so sign extension cannot make the signed and unsigned
    // letters differ here.
    EXPECT_EQ(read.value().integer, 0x04030201u) << letter;
  }
}

}  // namespace
