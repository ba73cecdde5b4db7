/*
 * Tests how script strings reach a native function and come back, calling the conversions directly
 * and playing the native function with memcpy and memset. Lower-case letters pass input: w lends
 * the string's own characters, s and z give a converted copy, and y follows the code page in the
 * scratch record. Upper-case letters lend the variable's own memory, which the write-back then
 * turns into a proper string again. The scratch record carries temporaries, outputs and code page
 * from step to step, so an output must be converted with it before WriteBackOutputs runs.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "convert/string_values.h"
#include "module/module_state.h"

namespace {

// Copies the bytes out for comparison; the caller must know that count bytes are readable at the
// address.
std::vector<unsigned char> BytesAt(uint64_t address, size_t count) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(address));
  return std::vector<unsigned char>(bytes, bytes + count);
}

// Lets the tests demand a block without a spare byte. It works only on the start of a block from
// the process heap, not on a string's own memory.
size_t HeapBlockSize(uint64_t address) {
  return HeapSize(g_module.processHeap, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
}

// Gives each test a fresh scratch record and a list of strings to free. As the cleanup sits in
// TearDown, a test that stops at a failed ASSERT still gives back both.
class StringFixture : public testing::Test {
 protected:
  void SetUp() override { StartCallScratch(&scratch, 1); }
  void TearDown() override {
    ReleaseTemporaries(&scratch);
    for (BSTR text : owned) SysFreeString(text);
  }
  // Takes over a string and returns it, so an allocation can be wrapped where it is made. The text
  // of a GuardedString must not come here, since it is not from the BSTR allocator.
  BSTR Own(BSTR text) {
    owned.push_back(text);
    return text;
  }
  // Borrows the string without a copy. The variant must not be cleared, because the fixture or the
  // GuardedString frees the memory.
  VARIANT StringVariant(BSTR text) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BSTR;
    variant.bstrVal = text;
    return variant;
  }
  CallScratch scratch;
  std::vector<BSTR> owned;
};

// A BSTR whose memory (length prefix, units, terminator) ends right at an inaccessible page, with
// marked bytes before it: any access past the string faults, any stray write before it shows.
class GuardedString {
 public:
  // For 4 units the text starts 10 bytes before the page border and its length prefix 14 bytes
  // before it, so the terminator's last byte is the last accessible one. Prefix, units and
  // terminator (units * 2 + 6 bytes) must fit in one page.
  explicit GuardedString(size_t units) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
    memset(base_, 0xEE, page_);
    text_ = reinterpret_cast<wchar_t*>(base_ + page_ - units * 2 - 2);
    // The prefix counts bytes and leaves out the terminator: 8 for four units.
    reinterpret_cast<uint32_t*>(text_)[-1] = static_cast<uint32_t>(units * 2);
    memset(text_, 0, units * 2 + 2);
    units_ = units;
  }
  // MEM_RELEASE requires a size of 0 and gives back both pages at once.
  ~GuardedString() { VirtualFree(base_, 0, MEM_RELEASE); }
  BSTR text() const { return text_; }
  unsigned char* memory() const { return reinterpret_cast<unsigned char*>(text_); }
  // The units with their terminator, but not the prefix: 10 bytes for 4 units.
  size_t memoryBytes() const { return units_ * 2 + 2; }
  // Stops short of the four prefix bytes, because a write-back may rightly change the length
  // there.
  bool BytesBeforeUntouched() const {
    const unsigned char* prefix = reinterpret_cast<const unsigned char*>(text_) - 4;
    for (const unsigned char* byte = base_; byte < prefix; ++byte) {
      if (*byte != 0xEE) return false;
    }
    return true;
  }

 private:
  size_t page_;
  unsigned char* base_;
  wchar_t* text_;
  size_t units_;
};

// ---- arguments ----

TEST_F(StringFixture, AnsiCopyIsAByteTemporaryOfTheCall) {
  // Three letters and a zero make 4 bytes, in a block of exactly 4. The block is listed in
  // byteTemps so that ReleaseTemporaries can free it after the call; the pointer must not be read
  // from then on.
  BSTR text = Own(SysAllocString(L"abc"));
  Result<uint64_t> pointer = ConvertStringArgument(text, 's', true, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(BytesAt(pointer.value(), 4), (std::vector<unsigned char>{0x61, 0x62, 0x63, 0x00}));
  EXPECT_EQ(HeapBlockSize(pointer.value()), 4u);
  ASSERT_EQ(scratch.byteTempCount, 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch.byteTemps[0]), pointer.value());
  ReleaseTemporaries(&scratch);
  EXPECT_EQ(scratch.byteTempCount, 0u);
}

// A null BSTR counts as an empty string for s, which gives a pointer to a terminator and not a
// null pointer. The letter w differs: it passes null on.
TEST_F(StringFixture, EmptyAndNullStringsGiveOneZeroByte) {
  for (BSTR text : {Own(SysAllocString(L"")), static_cast<BSTR>(nullptr)}) {
    Result<uint64_t> pointer = ConvertStringArgument(text, 's', true, &scratch);
    ASSERT_TRUE(pointer.ok());
    ASSERT_NE(pointer.value(), 0u);
    EXPECT_EQ(HeapBlockSize(pointer.value()), 1u);
    EXPECT_EQ(BytesAt(pointer.value(), 1)[0], 0);
  }
}

TEST_F(StringFixture, EmbeddedZeroCutsTheText) {
  // Five units go in, but the copy ends at the zero after ab. Two letters and a terminator make 3
  // bytes, so what lies behind the zero takes no memory.
  BSTR text = Own(SysAllocStringLen(L"ab\0cd", 5));
  Result<uint64_t> pointer = ConvertStringArgument(text, 'z', true, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(HeapBlockSize(pointer.value()), 3u);
  EXPECT_EQ(BytesAt(pointer.value(), 3), (std::vector<unsigned char>{0x61, 0x62, 0x00}));
}

// Nothing is copied, so two conversions give the same address and use up no temporary. The pointer
// is good only as long as the string lives.
TEST_F(StringFixture, WidePassesTheScriptsOwnCharacters) {
  BSTR text = Own(SysAllocString(L"abc"));
  Result<uint64_t> first = ConvertStringArgument(text, 'w', true, &scratch);
  Result<uint64_t> second = ConvertStringArgument(text, 'w', true, &scratch);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(scratch.byteTempCount, 0u);
  Result<uint64_t> null = ConvertStringArgument(nullptr, 'w', true, &scratch);
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(null.value(), 0u);
}

// With false the block is not listed in the scratch record, so ReleaseTemporaries cannot free it
// and the test must call HeapFree itself. ConvertArgument without a slot and a scratch record
// behaves the same way.
TEST_F(StringFixture, WithoutASlotTheCopyIsAHeapBlockThatStays) {
  BSTR text = Own(SysAllocString(L"abc"));
  Result<uint64_t> pointer = ConvertStringArgument(text, 's', false, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(scratch.byteTempCount, 0u);
  EXPECT_EQ(BytesAt(pointer.value(), 4), (std::vector<unsigned char>{0x61, 0x62, 0x63, 0x00}));
  HeapFree(g_module.processHeap, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(pointer.value())));
  VARIANT argument = StringVariant(text);
  Result<uint64_t> viaConvert = ConvertArgument(&argument, 's', nullptr, nullptr);
  ASSERT_TRUE(viaConvert.ok());
  EXPECT_EQ(BytesAt(viaConvert.value(), 4), (std::vector<unsigned char>{0x61, 0x62, 0x63, 0x00}));
  HeapFree(g_module.processHeap, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(viaConvert.value())));
}

TEST_F(StringFixture, CodePagesOfTheLetters) {
  BSTR text = Own(SysAllocString(L"\u00e9\u20ac"));
  // The expected bytes are computed on the spot, because the ANSI and OEM code pages differ
  // between machines and may lack one of the two characters.
  char expectedOem[8] = {}, expectedAnsi[8] = {};
  WideCharToMultiByte(CP_OEMCP, 0, text, -1, expectedOem, sizeof expectedOem, nullptr, nullptr);
  WideCharToMultiByte(CP_ACP, 0, text, -1, expectedAnsi, sizeof expectedAnsi, nullptr, nullptr);
  Result<uint64_t> oem = ConvertStringArgument(text, 'z', true, &scratch);
  Result<uint64_t> ansi = ConvertStringArgument(text, 's', true, &scratch);
  Result<uint64_t> callPage = ConvertStringArgument(text, 'y', true, &scratch);  // codePage 0: as s
  Result<uint64_t> noScratch = ConvertStringArgument(text, 'y', false, nullptr);
  ASSERT_TRUE(oem.ok() && ansi.ok() && callPage.ok() && noScratch.ok());
  EXPECT_STREQ(reinterpret_cast<const char*>(oem.value()), expectedOem);
  EXPECT_STREQ(reinterpret_cast<const char*>(ansi.value()), expectedAnsi);
  EXPECT_STREQ(reinterpret_cast<const char*>(callPage.value()), expectedAnsi);
  EXPECT_STREQ(reinterpret_cast<const char*>(noScratch.value()), expectedAnsi);
  HeapFree(g_module.processHeap, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(noScratch.value())));
  scratch.codePage = CP_UTF8;
  Result<uint64_t> utf8 = ConvertStringArgument(text, 'y', true, &scratch);
  ASSERT_TRUE(utf8.ok());
  // Two bytes for é, three for € and the zero make 6.
  EXPECT_EQ(BytesAt(utf8.value(), 6), (std::vector<unsigned char>{0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00}));
}

TEST_F(StringFixture, BigEndianUtf16IsSwapped) {
  BSTR text = Own(SysAllocString(L"A\u20ac"));
  // Each unit has its bytes exchanged: 0x20AC, stored as AC 20, becomes 20 AC. That needs memory
  // of its own, while plain UTF-16 below can lend the string itself, as w does.
  scratch.codePage = kCodePageUtf16BigEndian;
  Result<uint64_t> pointer = ConvertStringArgument(text, 'y', true, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(BytesAt(pointer.value(), 6), (std::vector<unsigned char>{0x00, 0x41, 0x20, 0xAC, 0x00, 0x00}));
  scratch.codePage = kCodePageUtf16;
  Result<uint64_t> little = ConvertStringArgument(text, 'y', true, &scratch);
  ASSERT_TRUE(little.ok());
  EXPECT_EQ(little.value(), reinterpret_cast<uintptr_t>(text));
}

TEST_F(StringFixture, ThirtyThirdTemporaryFails) {
  BSTR text = Own(SysAllocString(L"x"));
  // The scratch record takes 32 byte temporaries and no more. The next conversion must report an
  // error rather than write behind the array.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(ConvertStringArgument(text, 's', true, &scratch).ok());
  Result<uint64_t> pointer = ConvertStringArgument(text, 's', true, &scratch);
  ASSERT_FALSE(pointer.ok());
  EXPECT_EQ(pointer.failure().messageId, 0);
  EXPECT_EQ(pointer.failure().hresult, DISP_E_OVERFLOW);
}

TEST_F(StringFixture, ArgumentWhoseTerminatorWasOverwrittenIsCutAtItsLength) {
  GuardedString guarded(4);
  // The prefix says 8 bytes, but the 10 bytes here hold no zero unit. A conversion that searched
  // for the terminator would run into the inaccessible page, so the prefix has to limit it to four
  // letters.
  memcpy(guarded.memory(), L"abcdX", 10);  // the terminator unit holds 'X'
  Result<uint64_t> pointer = ConvertStringArgument(guarded.text(), 's', true, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_STREQ(reinterpret_cast<const char*>(pointer.value()), "abcd");
}

// ---- output strings, in place ----

TEST_F(StringFixture, AnsiOutputWorksInTheVariablesOwnMemory) {
  BSTR text = Own(SysAllocString(L"abcd"));
  VARIANT variable = StringVariant(text);
  VARIANT reference;
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &variable;
  Slot area[4] = {};
  VARIANT copies[1];
  ASSERT_TRUE(FillArgumentSlots(1, &reference, "S", area, copies, &scratch).ok());
  // The slot gets the string's own address. Its four units are rewritten there as five bytes,
  // which fit because the string has 10 bytes with its terminator.
  EXPECT_EQ(area[0], reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(BytesAt(area[0], 5), (std::vector<unsigned char>{0x61, 0x62, 0x63, 0x64, 0x00}));
  EXPECT_EQ(variable.vt, VT_BSTR);
  ASSERT_EQ(scratch.outputCount, 1u);
  memcpy(text, "xy", 3);  // the native function writes «xy» and a zero byte
  // The two bytes become two units in the same BSTR, and the length prefix goes from 8 to 4 bytes.
  // The variable keeps its pointer, so the fixture can still free the string.
  ASSERT_TRUE(WriteBackOutputs(&scratch).ok());
  EXPECT_EQ(variable.vt, VT_BSTR);
  EXPECT_EQ(variable.bstrVal, text);
  EXPECT_EQ(SysStringLen(text), 2u);
  EXPECT_EQ(std::wstring(text), L"xy");
}

TEST_F(StringFixture, WideOutputTakesTheNewLength) {
  // The ten spaces only reserve room. The 12 bytes written below are five letters and a zero unit,
  // and the write-back takes the length from that zero.
  BSTR text = Own(SysAllocStringLen(L"          ", 10));
  VARIANT variable = StringVariant(text);
  Result<uint64_t> pointer = ConvertArgument(&variable, 'W', nullptr, &scratch);
  ASSERT_TRUE(pointer.ok());
  EXPECT_EQ(pointer.value(), reinterpret_cast<uintptr_t>(text));
  memcpy(text, L"hello", 12);
  // This works because ConvertArgument has recorded the variable as an output in scratch.
  ASSERT_TRUE(WriteBackOutputs(&scratch).ok());
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(std::wstring(text), L"hello");
}

TEST_F(StringFixture, MultibyteCopyLongerThanTheStringIsCut) {
  // Two euro signs are 6 bytes of UTF-8; the string lends 6 bytes, the last one staying 0.
  BSTR text = Own(SysAllocString(L"\u20ac\u20ac"));
  scratch.codePage = CP_UTF8;
  VARIANT variable = StringVariant(text);
  ASSERT_TRUE(ConvertArgument(&variable, 'Y', nullptr, &scratch).ok());
  // The last byte of the second euro sign, 0xAC, gives way to the zero byte: the native function
  // gets a broken character but a terminated text.
  EXPECT_EQ(BytesAt(reinterpret_cast<uintptr_t>(text), 6),
            (std::vector<unsigned char>{0xE2, 0x82, 0xAC, 0xE2, 0x82, 0x00}));
}

TEST_F(StringFixture, Utf8OutputComesBackAsUtf16) {
  BSTR text = Own(SysAllocString(L"abcd"));
  scratch.codePage = CP_UTF8;
  VARIANT variable = StringVariant(text);
  ASSERT_TRUE(ConvertArgument(&variable, 'Y', nullptr, &scratch).ok());
  memcpy(text, "\xC3\xA9\xE2\x82\xAC", 6);  // «é€» and a zero byte
  WriteBackString(&variable, 'Y', &scratch);
  // Five bytes turn into two units, which end up in the same memory the bytes were read from.
  EXPECT_EQ(std::wstring(text), L"\u00e9\u20ac");
  EXPECT_EQ(SysStringLen(text), 2u);
}

TEST_F(StringFixture, BigEndianOutputIsSwappedBothWays) {
  BSTR text = Own(SysAllocString(L"AB"));
  scratch.codePage = kCodePageUtf16BigEndian;
  VARIANT variable = StringVariant(text);
  ASSERT_TRUE(ConvertArgument(&variable, 'Y', nullptr, &scratch).ok());
  EXPECT_EQ(BytesAt(reinterpret_cast<uintptr_t>(text), 6), (std::vector<unsigned char>{0, 0x41, 0, 0x42, 0, 0}));
  const unsigned char written[] = {0x00, 0x43, 0x00, 0x00};  // «C» big-endian and a zero unit
  memcpy(text, written, sizeof written);
  WriteBackString(&variable, 'Y', &scratch);
  EXPECT_EQ(std::wstring(text), L"C");
  EXPECT_EQ(SysStringLen(text), 1u);
}

TEST_F(StringFixture, NullStringLendsNothingAndIsLeftAlone) {
  for (char letter : std::string("WSZY")) {
    VARIANT variable = StringVariant(nullptr);
    // Starts at 1, so the 0 expected below must have been written by the conversion.
    Slot slot = 1;
    ASSERT_TRUE(ConvertArgument(&variable, letter, &slot, &scratch).ok()) << letter;
    EXPECT_EQ(slot, 0u);
    WriteBackString(&variable, letter, &scratch);
    EXPECT_EQ(variable.vt, VT_BSTR);
    EXPECT_EQ(variable.bstrVal, nullptr);
  }
  // The variable's type counts, not just the letter: a variable holding a number goes through the
  // write-back of a string letter unchanged.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 0;
  WriteBackString(&number, 'S', &scratch);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 0);
}

// A native function that writes past the text: the write-back stays inside the string's memory.
TEST_F(StringFixture, WideOverrunIsCutAtTheStringsLength) {
  // The search for a zero may cover the first four units only. As there is none, the length stays
  // at 8 bytes and the zero is put back into unit 4, the last one before the inaccessible page.
  GuardedString guarded(4);
  memcpy(guarded.memory(), L"abcd", 8);
  VARIANT variable = StringVariant(guarded.text());
  ASSERT_TRUE(ConvertArgument(&variable, 'W', nullptr, &scratch).ok());
  memset(guarded.memory(), 'A', guarded.memoryBytes());  // no zero unit anywhere, terminator overwritten
  WriteBackString(&variable, 'W', &scratch);
  EXPECT_EQ(SysStringByteLen(guarded.text()), 8u);
  EXPECT_EQ(guarded.text()[4], 0) << "the string is terminated again";
  EXPECT_TRUE(guarded.BytesBeforeUntouched());
}

TEST_F(StringFixture, MultibyteOverrunIsCutAtTheStringsLength) {
  GuardedString guarded(4);
  memcpy(guarded.memory(), L"abcd", 8);
  VARIANT variable = StringVariant(guarded.text());
  ASSERT_TRUE(ConvertArgument(&variable, 'S', nullptr, &scratch).ok());
  EXPECT_EQ(BytesAt(reinterpret_cast<uintptr_t>(guarded.text()), 5),
            (std::vector<unsigned char>{0x61, 0x62, 0x63, 0x64, 0x00}));
  memset(guarded.memory(), 'q', guarded.memoryBytes());  // ten bytes, no zero byte
  WriteBackString(&variable, 'S', &scratch);
  // Ten bytes would decode to ten units, but only four fit in front of the terminator; the rest is
  // dropped.
  EXPECT_EQ(std::wstring(guarded.text()), L"qqqq");
  EXPECT_EQ(SysStringByteLen(guarded.text()), 8u);
  EXPECT_TRUE(guarded.BytesBeforeUntouched());
}

TEST_F(StringFixture, MultibyteTextLongerThanTheStringIsCut) {
  BSTR text = Own(SysAllocString(L"abcd"));
  VARIANT variable = StringVariant(text);
  ASSERT_TRUE(ConvertArgument(&variable, 'Z', nullptr, &scratch).ok());
  memcpy(text, "efghijklm", 10);  // nine bytes and a zero: one more than allowed
  // The text with its zero fills the string's 10 bytes to the last, yet only four units can be
  // given back.
  WriteBackString(&variable, 'Z', &scratch);
  EXPECT_EQ(std::wstring(text), L"efgh");
  EXPECT_EQ(SysStringLen(text), 4u);
}

TEST_F(StringFixture, BigEndianOverrunIsCutAtTheStringsLength) {
  GuardedString guarded(3);
  // No conversion comes first: the write-back works from the variable, the letter and the code
  // page. As all bytes are equal, swapping them gives 0x4141 again, so this shows the cut and not
  // the swap.
  VARIANT variable = StringVariant(guarded.text());
  scratch.codePage = kCodePageUtf16BigEndian;
  memset(guarded.memory(), 0x41, guarded.memoryBytes());
  WriteBackString(&variable, 'Y', &scratch);
  EXPECT_EQ(std::wstring(guarded.text()), L"\u4141\u4141\u4141");
  EXPECT_EQ(SysStringByteLen(guarded.text()), 6u);
  EXPECT_TRUE(guarded.BytesBeforeUntouched());
}

// ---- terminated multibyte texts ----

// What the system makes of a zero-terminated text given whole (source length -1).
std::wstring DecodedWhole(uint32_t codePage, const char* text) {
  // The count includes the terminator, so 1 is an empty text and 0 a failure; both give an empty
  // string. The bytes C3 A9 74 C3 A9 count as 4 units: the string is made that long for the second
  // call to fill, then cut to 3.
  const int units = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (units <= 1) return std::wstring();
  std::wstring decoded(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, &decoded[0], units);
  decoded.resize(static_cast<size_t>(units) - 1);
  return decoded;
}

// A terminated text is decoded as a whole, both as a result and in the write-back of an output
// string whose text ends inside its memory. At its end the system decides differently than for the
// same bytes given by their count: a broken sequence before a last valid character, a lone lead
// byte before the terminator.
TEST_F(StringFixture, TerminatedTextsAreDecodedWhole) {
  const char* const texts[] = {"a\xE2\x7D", "ab\xC3", "\xE2\x82", "x\xF0\x9F\x98", "\xC3\xA9t\xC3\xA9", ""};
  scratch.codePage = CP_UTF8;
  for (const char* text : texts) {
    const std::wstring expected = DecodedWhole(CP_UTF8, text);
    VARIANT destination;
    VariantInit(&destination);
    ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(text), 0}, 'y', &destination, &scratch).ok());
    ASSERT_EQ(destination.vt, VT_BSTR);
    Own(destination.bstrVal);
    // Compared over the full BSTR length, so that a wrong length or a stray zero shows too.
    EXPECT_TRUE(std::wstring(destination.bstrVal, SysStringLen(destination.bstrVal)) == expected) << text;

    // Ten units have 22 bytes with the terminator, and the longest text needs 6 with its zero.
    // Each text therefore ends inside the string, and the cut at its length plays no part.
    BSTR output = Own(SysAllocString(L"ten units!"));
    VARIANT variable = StringVariant(output);
    ASSERT_TRUE(ConvertArgument(&variable, 'Y', nullptr, &scratch).ok());
    memcpy(output, text, strlen(text) + 1);  // the native function's text and its zero byte
    WriteBackString(&variable, 'Y', &scratch);
    EXPECT_TRUE(std::wstring(output, SysStringLen(output)) == expected) << text;
  }
}

// ---- results ----

TEST_F(StringFixture, ResultsMakeNewStrings) {
  // The destination is used again without being cleared, because the strings it held belong to the
  // fixture by then.
  VARIANT destination;
  VariantInit(&destination);
  const wchar_t native[] = L"hi";
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(native), 0}, 'w', &destination, &scratch).ok());
  ASSERT_EQ(destination.vt, VT_BSTR);
  Own(destination.bstrVal);
  EXPECT_NE(destination.bstrVal, native);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"hi");

  const char ansi[] = "abc";
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(ansi), 0}, 's', &destination, &scratch).ok());
  Own(destination.bstrVal);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"abc");
  EXPECT_EQ(SysStringLen(destination.bstrVal), 3u);

  // A null pointer from the native function still gives a string variant, one with a null BSTR,
  // and not a failure.
  for (char letter : std::string("wszy")) {
    ASSERT_TRUE(ConvertResult(NativeResult{0, 0}, letter, &destination, &scratch).ok());
    EXPECT_EQ(destination.vt, VT_BSTR);
    EXPECT_EQ(destination.bstrVal, nullptr) << letter;
  }
}

TEST_F(StringFixture, ResultCodePagesOfY) {
  VARIANT destination;
  VariantInit(&destination);
  const char utf8[] = "\xC3\xA9\xE2\x82\xAC";
  scratch.codePage = CP_UTF8;
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(utf8), 0}, 'y', &destination, &scratch).ok());
  Own(destination.bstrVal);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"\u00e9\u20ac");
  EXPECT_EQ(SysStringLen(destination.bstrVal), 2u);

  // The text begins with a zero byte, so its end has to be looked for in whole units: the pair at
  // offset 4.
  const unsigned char bigEndian[] = {0x00, 0x41, 0x20, 0xAC, 0x00, 0x00};
  scratch.codePage = kCodePageUtf16BigEndian;
  ASSERT_TRUE(
      ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(bigEndian), 0}, 'y', &destination, &scratch).ok());
  Own(destination.bstrVal);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"A\u20ac");
  EXPECT_EQ(SysStringLen(destination.bstrVal), 2u);

  const wchar_t little[] = L"ok";
  scratch.codePage = kCodePageUtf16;
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(little), 0}, 'y', &destination, &scratch).ok());
  Own(destination.bstrVal);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"ok");

  // Without a scratch record y reads the system ANSI code page, like s.
  const char ansi[] = "ab";
  ASSERT_TRUE(ConvertResult(NativeResult{reinterpret_cast<uintptr_t>(ansi), 0}, 'y', &destination, nullptr).ok());
  Own(destination.bstrVal);
  EXPECT_EQ(std::wstring(destination.bstrVal), L"ab");
}

}  // namespace
