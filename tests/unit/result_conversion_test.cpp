/*
 * Follows values from native code back into VARIANTs. A NativeResult carries an integer part and a
 * floating part, and the type letter decides which part counts, how many bits of it and with what
 * sign. The first tests feed ConvertResult directly, the next read and write raw memory by letter,
 * and the last play a whole call: StartCallScratch, FillArgumentSlots, stores through the slot
 * addresses, then WriteBackOutputs, in that order.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "pointer_width.h"
#include "resources/message_ids.h"

namespace {

// The fill makes vt 0xCCCC, a type no case expects, so a conversion that leaves the type unset is
// noticed. Such a VARIANT must only be overwritten, never cleared, because its pointer bits are
// garbage.
VARIANT Garbage() {
  VARIANT variant;
  memset(&variant, 0xCC, sizeof variant);
  return variant;
}

// Only the field that belongs to the expected type is compared; the other one is 0 as a filler.
struct IntegerResultCase {
  char letter;
  uint64_t bits;
  VARTYPE type;
  int64_t integer;  // VT_I4, VT_I8 (and VT_UI8 as bits)
  double real;      // VT_R8
};

constexpr uint64_t kTwo53 = 1ull << 53;
constexpr uint64_t kTwo63 = 1ull << 63;

// The letter first cuts the bits: 0xFFFFFF80 is 128 for b and -128 for c. The value then becomes
// VT_I4 if it fits, VT_R8 if a double holds it exactly, and otherwise VT_I8, or VT_UI8 above
// INT64_MAX. So 2^53 is a double but 2^53 + 1 is VT_I8. Just below 2^64 doubles lie 2048 apart,
// which is why 0xFFFFFFFFFFFFF800 is still VT_R8 while 0xFFFFFFFFFFFFFFFF needs VT_UI8.
const IntegerResultCase kIntegerCases[] = {
    {'b', 0xFFFFFF80, VT_I4, 128, 0},
    {'c', 0xFFFFFF80, VT_I4, -128, 0},
    {'c', 0x7F, VT_I4, 127, 0},
    {'t', 0xFFFFFFFF, VT_I4, 65535, 0},
    {'n', 0xFFFFFFFF, VT_I4, -1, 0},
    {'n', 0x12347FFF, VT_I4, 32767, 0},
    {'l', 0xFFFFFFFF, VT_I4, -1, 0},
    {'l', 0xAAAAAAAA7FFFFFFFull, VT_I4, 2147483647, 0},
    {'u', 0xFFFFFFFF, VT_R8, 0, 4294967295.0},
    {'u', 0x80000000, VT_R8, 0, 2147483648.0},
    {'u', 0x7FFFFFFF, VT_I4, 2147483647, 0},
    {'u', 0xFFFFFFFF00000005ull, VT_I4, 5, 0},
    // h and m: signed
    {'h', 0x7FFFFFFF, VT_I4, 2147483647, 0},
    {'h', 0x80000000, VT_R8, 0, 2147483648.0},
    {'m', 0xFFFFFFFF80000000ull, VT_I4, -2147483648LL, 0},
    {'h', 0xFFFFFFFF7FFFFFFFull, VT_R8, 0, -2147483649.0},
    {'h', 1ull << 40, VT_R8, 0, 1099511627776.0},
    {'h', kTwo53, VT_R8, 0, 9007199254740992.0},
    {'h', kTwo53 + 1, VT_I8, static_cast<int64_t>(kTwo53 + 1), 0},
    {'m', 0 - kTwo53, VT_R8, 0, -9007199254740992.0},
    {'m', 0 - (kTwo53 + 1), VT_I8, -static_cast<int64_t>(kTwo53 + 1), 0},
    {'h', 0xFFFFFFFFFFFFFFFFull, VT_I4, -1, 0},
    {'h', kTwo63, VT_R8, 0, -9223372036854775808.0},
    {'h', kTwo63 - 1, VT_I8, INT64_MAX, 0},
    // p and q: unsigned
    {'p', 0xFFFFFFFFFFFFFFFFull, VT_UI8, -1, 0},
    {'q', kTwo63, VT_R8, 0, 9223372036854775808.0},
    {'p', kTwo63 + 1, VT_UI8, static_cast<int64_t>(kTwo63 + 1), 0},
    {'q', kTwo63 - 1, VT_I8, INT64_MAX, 0},
    {'p', 0x7FFFFFFF, VT_I4, 2147483647, 0},
    {'p', 0x80000000, VT_R8, 0, 2147483648.0},
    {'q', kTwo53 + 1, VT_I8, static_cast<int64_t>(kTwo53 + 1), 0},
    {'p', 0xFFFFFFFFFFFFF800ull, VT_R8, 0, 18446744073709549568.0},
    {'p', 0, VT_I4, 0, 0},
};

TEST(ResultConversion, IntegerLetters) {
  for (const IntegerResultCase& entry : kIntegerCases) {
    VARIANT destination = Garbage();
    // On x86 this turns h into m and p into q, so that the 64-bit rows hold there too.
    const char letter = SixtyFourBitForm(entry.letter);
    const std::string where = std::string("letter ") + letter + " bits " + std::to_string(entry.bits);
    // 0x1111 sits in the floating part, where an integer letter must not look.
    ASSERT_TRUE(ConvertResult(NativeResult{entry.bits, 0x1111}, letter, &destination, nullptr).ok()) << where;
    EXPECT_EQ(destination.vt, entry.type) << where;
    if (entry.type == VT_I4) {
      EXPECT_EQ(destination.lVal, entry.integer) << where;
    }
    if (entry.type == VT_I8) {
      EXPECT_EQ(destination.llVal, entry.integer) << where;
    }
    if (entry.type == VT_UI8) {
      EXPECT_EQ(destination.ullVal, static_cast<uint64_t>(entry.integer)) << where;
    }
    if (entry.type == VT_R8) {
      EXPECT_EQ(destination.dblVal, entry.real) << where;
    }
  }
}

// U converts as u does: 4294967295 is beyond a signed 32-bit integer and comes back as a double.
TEST(ResultConversion, OutputLettersFollowTheirLowerCase) {
  VARIANT destination = Garbage();
  ASSERT_TRUE(ConvertResult(NativeResult{0xFFFFFFFF, 0}, 'U', &destination, nullptr).ok());
  EXPECT_EQ(destination.vt, VT_R8);
  EXPECT_EQ(destination.dblVal, 4294967295.0);
}

TEST(ResultConversion, FloatingLettersUseTheFloatingPart) {
  VARIANT destination = Garbage();
  ASSERT_TRUE(ConvertResult(NativeResult{0x1234, FloatToSlot(0.1f)}, 'f', &destination, nullptr).ok());
  EXPECT_EQ(destination.vt, VT_R8);
  // The float nearest to 0.1, widened exactly. Comparing with 0.1 would fail, as the double
  // nearest to 0.1 is another number.
  EXPECT_EQ(destination.dblVal, 0.100000001490116119384765625);
  ASSERT_TRUE(ConvertResult(NativeResult{0x1234, DoubleToSlot(-2.75)}, 'd', &destination, nullptr).ok());
  EXPECT_EQ(destination.vt, VT_R8);
  EXPECT_EQ(destination.dblVal, -2.75);
}

// For v the integer part is the address of a VARIANT. The odd wReserved1 shows that the whole
// structure is copied, not just type and value. The BSTR is a made-up address, so neither the
// source nor the copy may be cleared or have its string read.
TEST(ResultConversion, VariantIsABitwiseCopyAndNullGivesEmpty) {
  VARIANT source;
  memset(&source, 0, sizeof source);
  source.vt = VT_BSTR;
  source.wReserved1 = 0x4321;
  source.bstrVal = reinterpret_cast<BSTR>(0x123456);
  VARIANT destination = Garbage();
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(&source), 0}, 'v', &destination, nullptr).ok());
  EXPECT_EQ(memcmp(&destination, &source, sizeof source), 0);
  destination = Garbage();
  ASSERT_TRUE(ConvertResult(NativeResult{0, 0}, 'v', &destination, nullptr).ok());
  EXPECT_EQ(destination.vt, VT_EMPTY);
}

TEST(ResultConversion, NoTypeLetterFails) {
  // X is in the list as well as x, so being upper case does not turn a letter without a type into
  // an output letter.
  for (char letter : std::string("aeXx0 ")) {
    VARIANT destination = Garbage();
    Status status = ConvertResult(NativeResult{0, 0}, letter, &destination, nullptr);
    ASSERT_FALSE(status.ok()) << letter;
    EXPECT_EQ(status.failure().messageId, MSG_BAD_RETURN_TYPE);
    EXPECT_EQ(status.failure().hresult, E_INVALIDARG);
  }
}

TEST(ResultConversion, LoadNativeResultByLetter) {
  unsigned char memory[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Loading for l still takes all eight bytes, here 2 to 9 in little-endian order from an
  // unaligned address; cutting to 32 bits is left to ConvertResult. F takes four bytes into the
  // floating part and leaves the integer part 0.
  NativeResult integer = LoadNativeResult(memory + 1, 'l');
  EXPECT_EQ(integer.integer, 0x0908070605040302ull);
  NativeResult single = LoadNativeResult(memory + 1, 'F');
  EXPECT_EQ(single.floating, 0x05040302ull);
  EXPECT_EQ(single.integer, 0u);
  NativeResult dbl = LoadNativeResult(memory + 1, 'd');
  EXPECT_EQ(dbl.floating, 0x0908070605040302ull);
}

// ---- memory access ----

TEST(NativeMemory, ReadByWidthUnaligned) {
  // The alignment is fixed so that memory + 3 is certain to be misaligned for every width above
  // one byte.
  alignas(8) unsigned char memory[16];
  memset(memory, 0xFF, sizeof memory);
  struct Case {
    char letter;
    uint64_t integer;
    VARTYPE type;
    int64_t value;
  } cases[] = {{'t', 0xFFFF, VT_I4, 65535}, {'n', 0xFFFF, VT_I4, -1}, {'b', 0xFF, VT_I4, 255},
               {'c', 0xFF, VT_I4, -1},      {'u', 0xFFFFFFFF, VT_R8, 0}, {'l', 0xFFFFFFFF, VT_I4, -1},
               {'q', 0xFFFFFFFFFFFFFFFFull, VT_UI8, -1}, {'h', PointerBits(0xFFFFFFFFFFFFFFFFull), VT_I4, -1}};
  for (const Case& entry : cases) {
    Result<NativeResult> read = ReadNative(memory + 3, entry.letter);
    ASSERT_TRUE(read.ok()) << entry.letter;
    // Reading never extends the sign; ConvertResult does that afterwards. For n the bytes FF FF
    // are read as 0xFFFF and only then become -1.
    EXPECT_EQ(read.value().integer, entry.integer) << entry.letter << ": zero-extended";
    VARIANT destination = Garbage();
    ASSERT_TRUE(ConvertResult(read.value(), entry.letter, &destination, nullptr).ok());
    EXPECT_EQ(destination.vt, entry.type) << entry.letter;
    // The u and q rows are checked by type alone, so their value field is not compared.
    if (entry.type == VT_I4) {
      EXPECT_EQ(destination.lVal, entry.value) << entry.letter;
    }
  }
  float single = 1.5f;
  double dbl = -0.25;
  memcpy(memory + 1, &single, 4);
  Result<NativeResult> readFloat = ReadNative(memory + 1, 'f');
  ASSERT_TRUE(readFloat.ok());
  EXPECT_EQ(SlotToFloat(readFloat.value().floating), 1.5f);
  // A float fills only the low half of the slot, and the upper 32 bits must be 0.
  EXPECT_EQ(readFloat.value().floating >> 32, 0u);
  memcpy(memory + 5, &dbl, 8);
  Result<NativeResult> readDouble = ReadNative(memory + 5, 'd');
  ASSERT_TRUE(readDouble.ok());
  EXPECT_EQ(SlotToDouble(readDouble.value().floating), -0.25);
}

TEST(NativeMemory, WriteByWidthReturnsTheEnd) {
  struct Case {
    char letter;
    size_t width;
  } cases[] = {{'b', 1}, {'c', 1}, {'n', 2}, {'t', 2}, {'l', 4}, {'u', 4}, {'f', 4},
               {'h', kPointerBits / 8}, {'m', 8}, {'p', kPointerBits / 8}, {'q', 8}, {'d', 8}, {'L', 4}};
  for (const Case& entry : cases) {
    unsigned char memory[16];
    memset(memory, 0xEE, sizeof memory);
    // Byte k of this value is k + 1, so memory[3] must hold 1, memory[4] 2 and so on, which is i -
    // 2 in the loop below. The 0xEE bytes on both sides reveal a write that is too wide or starts
    // too early.
    Result<uint8_t*> written = WriteNative(memory + 3, entry.letter, 0x0807060504030201ull);
    ASSERT_TRUE(written.ok()) << entry.letter;
    EXPECT_EQ(written.value(), memory + 3 + entry.width) << entry.letter;
    for (size_t i = 0; i < 16; ++i) {
      const bool inside = i >= 3 && i < 3 + entry.width;
      EXPECT_EQ(memory[i], inside ? static_cast<unsigned char>(i - 2) : 0xEE) << entry.letter << " byte " << i;
    }
  }
}

TEST(NativeMemory, StringAndVariantLettersAreRefusedBeforeTouchingMemory) {
  for (char letter : std::string("wszyv")) {
    // With a null address, any access before the letter is checked would crash the test instead of
    // giving a failure.
    Result<NativeResult> read = ReadNative(nullptr, letter);
    ASSERT_FALSE(read.ok()) << letter;
    EXPECT_EQ(read.failure().messageId, MSG_BAD_PARAMETER_TYPE);
    EXPECT_EQ(read.failure().hresult, E_INVALIDARG);
    Result<uint8_t*> written = WriteNative(nullptr, letter, 1);
    ASSERT_FALSE(written.ok()) << letter;
    EXPECT_EQ(written.failure().messageId, MSG_BAD_PARAMETER_TYPE);
  }
}

// ---- write-back ----

TEST(WriteBack, OutputsReturnToTheirVariablesLastParameterFirst) {
  CallScratch scratch;
  StartCallScratch(&scratch, 3);
  VARIANT number, real, wide;
  VariantInit(&number);
  VariantInit(&real);
  wide.vt = VT_I4;
  wide.lVal = 1;
  number.vt = VT_I4;
  number.lVal = 3;
  real.vt = VT_R8;
  real.dblVal = 1.0;
  // The arguments stand in reverse, as in DISPPARAMS: refs[2] is parameter 0. The slots in area
  // run forward, so area[0] belongs to the first letter, L.
  VARIANT refs[3];
  refs[2].vt = VT_BYREF | VT_VARIANT;  // parameter 0: L
  refs[2].pvarVal = &number;
  refs[1].vt = VT_BYREF | VT_VARIANT;  // parameter 1: D
  refs[1].pvarVal = &real;
  refs[0].vt = VT_BYREF | VT_VARIANT;  // parameter 2: H
  refs[0].pvarVal = &wide;
  Slot area[4] = {};
  VARIANT copies[3];
  ASSERT_TRUE(FillArgumentSlots(3, refs, "LDH", area, copies, &scratch).ok());
  ASSERT_EQ(scratch.outputCount, 3u);
  // Outputs are recorded from the last parameter to the first, and WriteBackOutputs relies on the
  // letter kept with each.
  EXPECT_EQ(scratch.outputs[0].letter, 'H');
  EXPECT_EQ(scratch.outputs[1].letter, 'D');
  EXPECT_EQ(scratch.outputs[2].letter, 'L');
  // An output letter also passes its value in: the slot holds an address, and the variable's 1.0
  // is already there before the call.
  EXPECT_EQ(SlotToDouble(*reinterpret_cast<uint64_t*>(area[1])), 1.0);
  // What the native function writes through its three addresses.
  *reinterpret_cast<int32_t*>(area[0]) = 7;
  *reinterpret_cast<double*>(area[1]) = 2.5;
  *reinterpret_cast<int64_t*>(area[2]) = -1;
  ASSERT_TRUE(WriteBackOutputs(&scratch).ok());
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 7);
  EXPECT_EQ(real.vt, VT_R8);
  EXPECT_EQ(real.dblVal, 2.5);
  // The type follows the value and not the letter's width: -1 fits in 32 bits, so H gives VT_I4.
  EXPECT_EQ(wide.vt, VT_I4);
  EXPECT_EQ(wide.lVal, -1);
}

TEST(WriteBack, EmptyVariableBecomesTheCellAndHoldsTheNativeValue) {
  CallScratch scratch;
  StartCallScratch(&scratch, 1);
  VARIANT variable;
  VariantInit(&variable);
  VARIANT reference;
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &variable;
  Slot area[4] = {};
  VARIANT copies[1];
  ASSERT_TRUE(FillArgumentSlots(1, &reference, "U", area, copies, &scratch).ok());
  // Filling the slots already gives the empty variable a type, before any native code has run.
  EXPECT_EQ(variable.vt, VT_I4);
  *reinterpret_cast<uint32_t*>(area[0]) = 0xFFFFFFFFu;
  ASSERT_TRUE(WriteBackOutputs(&scratch).ok());
  // 4294967295 does not fit VT_I4, so the write-back has to change the type as well as the value.
  EXPECT_EQ(variable.vt, VT_R8);
  EXPECT_EQ(variable.dblVal, 4294967295.0);
}

}  // namespace
