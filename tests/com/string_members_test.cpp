// Space, StrPtr, StrPut and StrGet through IDispatch: text between script strings and memory in
// UTF-16, UTF-16 big-endian and multibyte code pages, with the bytes in memory checked.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/memory_fixture.h"

using namespace comtest;

namespace {

// Calls the string members by name through Run and checks both the returned value and the raw
// bytes left in memory. StrPut and StrGet work on the fixture's buffer, which Put seeds and Memory
// reads back; StrPtr works on the BSTR itself, which StringMemory copies out before and after the
// call. Refusals arrive as a dispatch exception and go through ExpectFailure, while a wrong
// argument count or exhausted memory shows as a plain HRESULT. Tests that look for stray writes
// depend on the buffer holding its 0xAA fill, so they refill it whenever an earlier step has
// written there.
constexpr WORD kTypeMismatch = 1030;
constexpr WORD kInvalidArgument = 1037;

using ByteList = std::vector<uint8_t>;

const wchar_t kPrivet[] = L"\u041f\u0440\u0438\u0432\u0435\u0442";  // «Привет»
// The expected lists end with the terminator, because StrPut writes it and counts it in the
// address it returns. Six letters take 7 bytes here and 13 in UTF-8.
const ByteList kPrivet1251 = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x00};
const ByteList kPrivetKoi8 = {0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4, 0x00};
const ByteList kPrivetUtf8 = {0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8, 0xD0, 0xB2, 0xD0, 0xB5, 0xD1, 0x82, 0x00};

class StringMembers : public MemoryFixture<64> {
 protected:
  // Returns a copy, so later writes do not change it. Nothing checks the range: offset + count
  // must stay inside memory_.
  ByteList Memory(size_t offset, size_t count) const { return ByteList(memory_ + offset, memory_ + offset + count); }
  // Overwrites only the bytes given and leaves the rest of the buffer as it was, so several texts
  // can lie side by side at different offsets.
  void Put(const ByteList& bytes, size_t offset = 0) { memcpy(memory_ + offset, bytes.data(), bytes.size()); }
};

// Both checks are non-fatal, so a loop over cases goes on after a mismatch, and what tells which
// case it was.
void ExpectFailure(const CallOutcome& outcome, WORD messageId, const char* what = "") {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << what;
  EXPECT_EQ(outcome.excep.wCode, messageId) << what;
}

// The bytes of a BSTR's memory: its characters and its terminator.
ByteList StringMemory(BSTR text) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(text);
  // SysStringByteLen leaves the terminator out, so 2 is added: L"abc" gives 6 + 2 = 8 bytes. The
  // size comes from the stored length and not from a search for zero, so it stays right after
  // StrPtr has put zero bytes inside the string. The BSTR must not be null, since two bytes are
  // read even at length 0.
  return ByteList(start, start + SysStringByteLen(text) + 2);
}

// Cuts each character down to a char, which is enough for the ASCII code page names and messages
// printed here, but not for text such as kPrivet.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST_F(StringMembers, SpaceMakesFilledStrings) {
  EXPECT_EQ(Run(L"Space", {I4(5)}).Text(), L"     ");
  // Only the first character of the fill text is used: three times «a», not «aba».
  EXPECT_EQ(Run(L"Space", {I4(3), Str(L"ab")}).Text(), L"aaa");
  EXPECT_EQ(Run(L"Space", {I4(0)}).Text(), L"");
  // A Null fill counts as left out and gives spaces, unlike the empty string in the next call,
  // which fills with zero characters.
  EXPECT_EQ(Run(L"Space", {I4(2), Null()}).Text(), L"  ");
  CallOutcome zeros = Run(L"Space", {I4(3), Str(L"")});
  ASSERT_EQ(zeros.result.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(zeros.result.bstrVal), 3u);
  // The explicit count of 4 takes in the three zero characters and the terminator; building from
  // the pointer alone would stop at the first zero.
  EXPECT_EQ(std::wstring(zeros.result.bstrVal, 4), std::wstring(4, L'\0'));
  EXPECT_EQ(Run(L"Space", {I4(4)}, true, false).hr, S_OK);
  // 4294967295 characters of two bytes exceed what the 32-bit byte length of a BSTR can express,
  // so the allocation has to fail, and it is reported as a bare HRESULT rather than as an
  // exception.
  EXPECT_EQ(Run(L"Space", {R8(4294967295.0)}).hr, E_OUTOFMEMORY);
  EXPECT_EQ(Run(L"Space", {}).hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(StringMembers, StrPtrGivesTheAddressAndConvertsInPlace) {
  VARIANT text = Str(L"abc");
  const ByteList original = StringMemory(text.bstrVal);
  // Ref hands over the VARIANT by reference, so the address that comes back can be compared with
  // the test's own BSTR.
  CallOutcome plain = Run(L"StrPtr", {Ref(&text)});
  EXPECT_EQ(static_cast<uint64_t>(plain.Int()), reinterpret_cast<uint64_t>(text.bstrVal));
  EXPECT_EQ(StringMemory(text.bstrVal), original);
  // UTF-16 is what the string already holds, so naming it must behave like the call without a code
  // page: same address, same bytes.
  EXPECT_EQ(static_cast<uint64_t>(Run(L"StrPtr", {Ref(&text), Str(L"UTF-16")}).Int()),
            reinterpret_cast<uint64_t>(text.bstrVal));
  EXPECT_EQ(StringMemory(text.bstrVal), original);

  CallOutcome utf8 = Run(L"StrPtr", {Ref(&text), Str(L"utf-8")});
  EXPECT_EQ(static_cast<uint64_t>(utf8.Int()), reinterpret_cast<uint64_t>(text.bstrVal));
  // 61 62 63 00, then the old bytes of «c» and the string's own terminator; the length stays 3.
  EXPECT_EQ(StringMemory(text.bstrVal), (ByteList{0x61, 0x62, 0x63, 0x00, 0x63, 0x00, 0x00, 0x00}));
  // The stored length is not adjusted to the four bytes of converted text, so code that trusts
  // SysStringLen still sees three characters.
  EXPECT_EQ(SysStringLen(text.bstrVal), 3u);
  VariantClear(&text);
}

TEST_F(StringMembers, StrPtrNeverWritesBeyondTheString) {
  // Two euro signs: six bytes of UTF-8 in four bytes of string; the terminator ends the cut text.
  VARIANT euros = Str(L"\u20ac\u20ac");
  EXPECT_EQ(Run(L"StrPtr", {Ref(&euros), Str(L"utf-8")}).hr, S_OK);
  // Four bytes of room take the whole first sign (E2 82 AC) and just the lead byte of the second;
  // the two zeros are the string's own terminator, which stays in place.
  EXPECT_EQ(StringMemory(euros.bstrVal), (ByteList{0xE2, 0x82, 0xAC, 0xE2, 0x00, 0x00}));
  VariantClear(&euros);

  VARIANT empty = Str(L"");
  EXPECT_EQ(Run(L"StrPtr", {Ref(&empty), Str(L"cp1251")}).hr, S_OK);
  // An empty string has no room besides its terminator, so the two zero bytes must come out
  // unchanged.
  EXPECT_EQ(StringMemory(empty.bstrVal), (ByteList{0x00, 0x00}));
  VariantClear(&empty);
}

TEST_F(StringMembers, StrPtrInCodePages) {
  struct Case {
    const wchar_t* codePage;
    ByteList start;
  };
  // A lower-case cp prefix is followed by a number, while the other spellings are looked up as
  // charset names. Three of the four must lead to the same 1251 bytes.
  const Case cases[] = {
      {L"cp1251", kPrivet1251}, {L"koi8-r", kPrivetKoi8}, {L"x-cp1251", kPrivet1251}, {L"windows-1251", kPrivet1251}};
  for (const Case& c : cases) {
    VARIANT text = Str(kPrivet);
    EXPECT_EQ(Run(L"StrPtr", {Ref(&text), Str(c.codePage)}).hr, S_OK) << Narrow(c.codePage);
    const ByteList memory = StringMemory(text.bstrVal);
    // Has to be fatal, because the next line builds a range of c.start.size() bytes from memory.
    // The string occupies 14 bytes and the converted text 7, so only the front is compared and the
    // leftover UTF-16 behind it is ignored.
    ASSERT_GE(memory.size(), c.start.size());
    EXPECT_EQ(ByteList(memory.begin(), memory.begin() + c.start.size()), c.start) << Narrow(c.codePage);
    VariantClear(&text);
  }
}

TEST_F(StringMembers, StrPtrBigEndianSwapsInPlace) {
  VARIANT text = Str(L"ab");
  CallOutcome outcome = Run(L"StrPtr", {Ref(&text), Str(L"UTF-16 BE")});
  EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), reinterpret_cast<uint64_t>(text.bstrVal));
  // The conversion keeps the size: 61 00 62 00 becomes 00 61 00 62, and the terminator reads the
  // same in both byte orders.
  EXPECT_EQ(StringMemory(text.bstrVal), (ByteList{0x00, 0x61, 0x00, 0x62, 0x00, 0x00}));
  VariantClear(&text);
}

TEST_F(StringMembers, StrPtrFailuresLeaveTheStringAlone) {
  VARIANT text = Str(kPrivet);
  const ByteList original = StringMemory(text.bstrVal);
  // One string serves all the attempts, so a change made by any refused call shows in the
  // comparison with original. «Cp1251» is refused because the prefix is case-sensitive.
  for (const wchar_t* codePage : {L"cp7", L"foo-bar", L"Cp1251", L"W"}) {
    ExpectFailure(Run(L"StrPtr", {Ref(&text), Str(codePage)}), kInvalidArgument, Narrow(codePage).c_str());
    EXPECT_EQ(StringMemory(text.bstrVal), original);
  }
  VariantClear(&text);
  // The number 0 in place of a string is a null pointer and gives 0, with or without a code page;
  // there is nothing to convert.
  EXPECT_EQ(Run(L"StrPtr", {I4(0)}).Int(), 0);
  EXPECT_EQ(Run(L"StrPtr", {I4(0), Str(L"utf-8")}).Int(), 0);
}

TEST_F(StringMembers, StrPutSizesAndWrites) {
  // Address 0 asks for the size in bytes, terminator included: (3 + 1) * 2 = 8.
  EXPECT_EQ(Run(L"StrPut", {Str(L"abc"), UI8(0)}).Int(), 8);
  EXPECT_EQ(Run(L"StrPut", {Str(L"abc"), UI8(0), Str(L"utf-8")}).Int(), 4);
  // Each of the six Cyrillic letters takes two bytes in UTF-8: 6 * 2 + 1 = 13.
  EXPECT_EQ(Run(L"StrPut", {Str(kPrivet), UI8(0), Str(L"utf-8")}).Int(), 13);
  EXPECT_EQ(Run(L"StrPut", {Str(L"ab"), UI8(0), Str(L"UTF-16 BE")}).Int(), 6);

  struct Case {
    const char* what;
    std::vector<VARIANT> args;
    size_t offset;  // where the text starts
    ByteList bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"utf-8", {Str(L"abc"), Addr(), Str(L"utf-8")}, 0, {0x61, 0x62, 0x63, 0x00}});
  // With three arguments the type of the third decides its meaning: a number is an offset in
  // bytes, a string is a code page.
  cases.push_back({"UTF-16 at offset 2", {Str(L"abc"), Addr(), I4(2)}, 2, {0x61, 0, 0x62, 0, 0x63, 0, 0, 0}});
  cases.push_back({"cp1252 at offset 2", {Str(L"abc"), Addr(), I4(2), Str(L"cp1252")}, 2, {0x61, 0x62, 0x63, 0x00}});
  cases.push_back({"UTF-16 BE", {Str(L"ab"), Addr(), Str(L"UTF-16 BE")}, 0, {0x00, 0x61, 0x00, 0x62, 0x00, 0x00}});
  // Here the odd start comes from the address and not from an offset argument, so the case's
  // offset is 1 to match Addr(1). The lower-case spelling must work too.
  cases.push_back({"UTF-16 BE unaligned", {Str(L"ab"), Addr(1), Str(L"utf-16 be")}, 1, {0x00, 0x61, 0x00, 0x62, 0x00, 0x00}});
  cases.push_back({"cp1251", {Str(kPrivet), Addr(), Str(L"cp1251")}, 0, kPrivet1251});
  cases.push_back({"koi8-r", {Str(kPrivet), Addr(), Str(L"koi8-r")}, 0, kPrivetKoi8});
  cases.push_back({"x-cp1251", {Str(kPrivet), Addr(), Str(L"x-cp1251")}, 0, kPrivet1251});
  cases.push_back({"UTF-8", {Str(kPrivet), Addr(), Str(L"UTF-8")}, 0, kPrivetUtf8});
  // With no expected bytes the checks below demand that the target address itself comes back and
  // that its first byte still holds the fill.
  cases.push_back({"null string writes nothing", {Str(nullptr), Addr(), Str(L"utf-8")}, 0, {}});
  for (Case& c : cases) {
    memset(memory_, 0xAA, sizeof memory_);
    CallOutcome outcome = Run(L"StrPut", c.args);
    ASSERT_EQ(outcome.hr, S_OK) << c.what << ": " << Narrow(outcome.Description());
    // The result is the address just past the terminator, so writes can be chained. For cp1252 at
    // offset 2 it is At(2 + 4) = At(6).
    EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), At(c.offset + c.bytes.size())) << c.what;
    EXPECT_EQ(Memory(c.offset, c.bytes.size()), c.bytes) << c.what;
    EXPECT_EQ(memory_[c.offset + c.bytes.size()], 0xAA) << c.what << ": written past the text";
    // The byte in front is checked only when there is one inside the buffer; at offset 0 the index
    // would wrap around.
    if (c.offset > 0) EXPECT_EQ(memory_[c.offset - 1], 0xAA) << c.what;
  }
  // A text with an embedded zero is written up to it.
  memset(memory_, 0xAA, sizeof memory_);
  VARIANT cut;
  VariantInit(&cut);
  cut.vt = VT_BSTR;
  // The explicit length of 5 keeps the zero and the characters behind it in the BSTR; an
  // allocation that searches for the terminator would end at «ab».
  cut.bstrVal = SysAllocStringLen(L"ab\0cd", 5);
  EXPECT_EQ(static_cast<uint64_t>(Run(L"StrPut", {cut, Addr(), Str(L"utf-8")}).Int()), At(3));
  EXPECT_EQ(Memory(0, 4), (ByteList{0x61, 0x62, 0x00, 0xAA}));
}

TEST_F(StringMembers, StrPutFailuresWriteNothing) {
  std::wstring tooLong(238, L'x');
  struct Case {
    const char* what;
    std::vector<VARIANT> args;
    WORD messageId;
  };
  std::vector<Case> cases;
  // With four arguments the third can only be an offset, and a numeric text such as «2» is not
  // converted to one.
  cases.push_back({"string offset in the full form", {Str(L"abc"), Addr(), Str(L"2"), Str(L"utf-8")}, kTypeMismatch});
  cases.push_back({"zero code page in the full form", {Str(L"abc"), Addr(), I4(0), I4(0)}, kInvalidArgument});
  cases.push_back({"unknown charset", {Str(L"abc"), Addr(), Str(L"foo-bar")}, kInvalidArgument});
  cases.push_back({"uninstalled number", {Str(L"abc"), Addr(), Str(L"cp7")}, kInvalidArgument});
  cases.push_back({"mixed-case prefix is a name", {Str(L"abc"), Addr(), Str(L"Cp1251")}, kInvalidArgument});
  cases.push_back({"238-character name", {Str(L"abc"), Addr(), I4(0), Str(tooLong.c_str())}, kInvalidArgument});
  cases.push_back({"empty offset", {Str(L"abc"), Addr(), Empty()}, kTypeMismatch});
  for (Case& c : cases) {
    ExpectFailure(Run(L"StrPut", c.args), c.messageId, c.what);
    // The loop never refills the buffer, so a write by any refused call would still show here and
    // in the cases after it.
    ExpectUntouched();
  }
}

TEST_F(StringMembers, StrPutShortFormNullCodePageIsUtf16) {
  // A null string in the third position is a code page text, and null means UTF-16.
  EXPECT_EQ(static_cast<uint64_t>(Run(L"StrPut", {Str(L"hi"), Addr(), Str(nullptr)}).Int()), At(6));
  EXPECT_EQ(Memory(0, 6), (ByteList{0x68, 0, 0x69, 0, 0, 0}));
  // A null string to write writes nothing and gives the target back.
  memset(memory_, 0xAA, sizeof memory_);
  EXPECT_EQ(static_cast<uint64_t>(Run(L"StrPut", {I4(0), Addr(4)}).Int()), At(4));
  // A null text gives 0 even when a size is asked for, not the size of a lone terminator.
  EXPECT_EQ(Run(L"StrPut", {I4(0), UI8(0)}).Int(), 0);
  ExpectUntouched();
}

TEST_F(StringMembers, StrGetReadsInCodePages) {
  Put({0x48, 0x00, 0x69, 0x00, 0x00, 0x00});
  EXPECT_EQ(Run(L"StrGet", {Addr()}).Text(), L"Hi");
  EXPECT_EQ(Run(L"StrGet", {Addr(), Str(nullptr)}).Text(), L"Hi");
  // The offset counts bytes, so 2 skips one UTF-16 character; in the UTF-8 call further down 1
  // does the same.
  EXPECT_EQ(Run(L"StrGet", {Addr(), I4(2)}).Text(), L"i");
  Put({0x48, 0x69, 0x00}, 8);
  EXPECT_EQ(Run(L"StrGet", {Addr(8), Str(L"utf-8")}).Text(), L"Hi");
  EXPECT_EQ(Run(L"StrGet", {Addr(8), I4(1), Str(L"utf-8")}).Text(), L"i");
  Put({0x00, 0x48, 0x00, 0x69, 0x00, 0x00}, 13);  // unaligned big-endian text
  EXPECT_EQ(Run(L"StrGet", {Addr(13), Str(L"UTF-16 BE")}).Text(), L"Hi");
  struct Case {
    const wchar_t* codePage;
    ByteList bytes;
  };
  const Case cases[] = {{L"cp1251", kPrivet1251}, {L"koi8-r", kPrivetKoi8}, {L"x-cp1251", kPrivet1251},
                        {L"utf-8", kPrivetUtf8}};
  for (const Case& c : cases) {
    // The texts overwrite each other at offset 20. Each brings its own terminator, so remains of a
    // longer one behind it are not read.
    Put(c.bytes, 20);
    EXPECT_EQ(Run(L"StrGet", {Addr(20), Str(c.codePage)}).Text(), kPrivet) << Narrow(c.codePage);
  }
  VARIANT codePage = Str(L"koi8-r");
  Put(kPrivetKoi8, 20);
  EXPECT_EQ(Run(L"StrGet", {Addr(20), Ref(&codePage)}).Text(), kPrivet);
  VariantClear(&codePage);
}

// A text that stops inside a multibyte sequence reads as the system decodes the terminated text
// whole: the last character after a broken sequence, a lone lead byte before the terminator.
TEST_F(StringMembers, StrGetDecodesTheTerminatedTextWhole) {
  // E2 announces three bytes but 7D does not continue it; C3 stands alone before the terminator;
  // F0 9F 98 lacks its fourth byte.
  const ByteList texts[] = {{0x61, 0xE2, 0x7D, 0x00}, {0x61, 0x62, 0xC3, 0x00}, {0x78, 0xF0, 0x9F, 0x98, 0x00}};
  for (const ByteList& bytes : texts) {
    Put(bytes, 8);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // The length -1 makes the system decode the terminator as well, so units counts it and the
    // resize below drops it again.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    ASSERT_GT(units, 0);
    std::wstring expected(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &expected[0], units);
    expected.resize(static_cast<size_t>(units) - 1);
    EXPECT_TRUE(Run(L"StrGet", {Addr(8), Str(L"utf-8")}).Text() == expected) << bytes.size();
  }
}

TEST_F(StringMembers, StrGetOfZeroIsEmpty) {
  // The cast gives the braced list a single element type, which the loop needs to deduce it. The
  // null entry stands for a call without a code page argument.
  for (const wchar_t* codePage : {static_cast<const wchar_t*>(nullptr), L"utf-8", L"UTF-16 BE", L"cp1251"}) {
    std::vector<VARIANT> args = {UI8(0)};
    if (codePage != nullptr) args.push_back(Str(codePage));
    CallOutcome outcome = Run(L"StrGet", args);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.Text(), L"");
  }
}

TEST_F(StringMembers, StrGetFailuresAndNoResult) {
  Put({0x48, 0x00, 0x00, 0x00});
  ExpectFailure(Run(L"StrGet", {Addr(), Str(L"8")}), kInvalidArgument, "«8» is a charset name");
  ExpectFailure(Run(L"StrGet", {Addr(), Str(L"cp7")}), kInvalidArgument);
  // In the three-argument form a null code page is refused, although the two-argument form takes
  // it as UTF-16.
  ExpectFailure(Run(L"StrGet", {Addr(), I4(0), Str(nullptr)}), kInvalidArgument);
  ExpectFailure(Run(L"StrGet", {Addr(), Str(L"1"), Str(L"utf-8")}), kTypeMismatch);
  // Wanting no result: nothing is read (address 0 + 5 would fault) and nothing is checked.
  EXPECT_EQ(Run(L"StrGet", {UI8(5), Str(L"cp7")}, true, false).hr, S_OK);
  EXPECT_EQ(Run(L"StrGet", {UI8(5)}, true, false).hr, S_OK);
}
