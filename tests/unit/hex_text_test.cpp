// The hexadecimal byte text: what the reader accepts and refuses, where it stops, and the writer.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "members/hex_text.h"
#include "resources/message_ids.h"

namespace {

// Takes text through three functions and compares the results: ScanHexText stores the hexadecimal
// digits of a text, PackHexDigits turns them into bytes, and UnpackToHexDigits writes bytes as
// digits again. RunScan scans into a buffer with guard bytes behind it and returns a Scan, and
// Pack carries a successful Scan on to bytes. Tables of texts go down this path, and the last test
// closes the circle by reading back the digits written for all 256 byte values.
constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 8;

// Scans into a buffer of exactly the size callers compute, followed by guard bytes that must
// stay untouched.
struct Scan {
  Result<uint32_t> outcome = Fail(0, E_FAIL);
  std::string digits;
  bool guardsIntact = true;
};

Scan RunScan(const wchar_t* text, uint32_t count) {
  // A count of 3 gives 2 * 3 + 1 = 7 characters however long the text is; a count of 0 gives the
  // text's length plus one, and a null text leaves room for a terminator alone. The count becomes
  // size_t before it is doubled, so the product is not formed in 32 bits on a 64-bit build.
  const size_t capacity = (count != 0 ? 2 * size_t{count} : (text ? wcslen(text) : 0)) + 1;
  std::vector<char> buffer(capacity + kGuardBytes, kGuard);
  Scan scan;
  scan.outcome = ScanHexText(text, count, buffer.data());
  for (size_t i = capacity; i < buffer.size(); ++i) scan.guardsIntact &= buffer[i] == kGuard;
  // The bound keeps strnlen inside the scan area even when a refused scan left no terminator
  // there.
  scan.digits.assign(buffer.data(), strnlen(buffer.data(), capacity));
  return scan;
}

std::vector<uint8_t> Pack(const Scan& scan) {
  // The extra last byte, 0xEE, reveals a write past the count. The size comes from
  // outcome.value(), so both callers assert outcome.ok() first.
  std::vector<uint8_t> bytes(scan.outcome.value() + 1, 0xEE);
  PackHexDigits(scan.digits.c_str(), bytes.data(), scan.outcome.value());
  EXPECT_EQ(bytes.back(), 0xEE) << "wrote past the byte count";
  bytes.pop_back();
  return bytes;
}

struct ValidCase {
  const wchar_t* text;
  uint32_t count;
  std::vector<uint8_t> bytes;
};

TEST(HexText, ReadsValidTexts) {
  const ValidCase cases[] = {
      {L"4883EC28", 0, {0x48, 0x83, 0xEC, 0x28}},
      {L"48 83 ec 28", 0, {0x48, 0x83, 0xEC, 0x28}},
      {L"0A 0b (comment) 0C ; rest", 0, {0x0A, 0x0B, 0x0C}},
      {L"0A0B ; end", 0, {0x0A, 0x0B}},
      {L"48 31 C0 ; xor eax, eax\r\nC3 ; ret\n", 0, {0x48, 0x31, 0xC0, 0xC3}},
      {L"4(split)8\t8\r\n3", 0, {0x48, 0x83}},
      {L"; only a comment line\n  FF", 0, {0xFF}},
      {L"(a (b) 01", 0, {0x01}},                    // comments do not nest
      {L"0A0B0C", 2, {0x0A, 0x0B}},
      {L"0A0BZZ", 2, {0x0A, 0x0B}},                 // reading stops after the fourth digit
      {L"0A0B(", 2, {0x0A, 0x0B}},
      {L"0a0b0c", 3, {0x0A, 0x0B, 0x0C}},
      {L"aAbBcCdDeEfF0123456789", 0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x23, 0x45, 0x67, 0x89}},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(std::wstring(c.text) + L" count " + std::to_wstring(c.count));
    Scan scan = RunScan(c.text, c.count);
    ASSERT_TRUE(scan.outcome.ok());
    EXPECT_TRUE(scan.guardsIntact);
    EXPECT_EQ(scan.outcome.value(), c.bytes.size());
    // The outcome counts bytes while the buffer holds two digits for each: "4(split)8\t8\r\n3"
    // stores "4883" and reports 2.
    EXPECT_EQ(scan.digits.size(), 2 * c.bytes.size()) << "digits stored: " << scan.digits;
    EXPECT_EQ(Pack(scan), c.bytes);
  }
}

TEST(HexText, StoresDigitsInUpperCase) {
  Scan scan = RunScan(L"ab cd ef", 0);
  ASSERT_TRUE(scan.outcome.ok());
  EXPECT_EQ(scan.digits, "ABCDEF");
}

struct InvalidCase {
  const wchar_t* text;
  uint32_t count;
};

TEST(HexText, RefusesInvalidTexts) {
  // A count does not excuse what comes before its last digit: "0A ZZ 0B" with 2 fails at the Z
  // after two of four digits, while "0A0BZZ" with 2 is valid above. "0A0B" with 3 fails because it
  // has four digits, not six.
  const InvalidCase cases[] = {
      {L"0A0", 0},      {L"", 0},          {L"(0A0B", 0},     {L"0x0A", 0},        {L"0A0B", 3},
      {L"   ", 0},      {L"(comment)", 0}, {L"; comment", 0}, {L"4", 0},           {L"0A)", 0},
      {L"-0A", 0},      {L"0A,0B", 0},     {L"0G", 0},        {L"zz", 0},          {L"0A\u00A00B", 0},
      {L"\uFF10\uFF11", 0}, {L"0A ZZ 0B", 2}, {L"0A0B (open", 0}, {nullptr, 0},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(std::wstring(c.text ? c.text : L"(null)") + L" count " + std::to_wstring(c.count));
    Scan scan = RunScan(c.text, c.count);
    ASSERT_FALSE(scan.outcome.ok());
    EXPECT_EQ(scan.outcome.failure().messageId, MSG_INVALID_ARGUMENT);
    EXPECT_EQ(scan.outcome.failure().hresult, E_INVALIDARG);
    EXPECT_TRUE(scan.guardsIntact);
  }
}

TEST(HexText, CountedReadNeverStoresMoreThanTwiceTheCount) {
  // A long text with a small count: the buffer of 2 * count + 1 bytes must suffice.
  Scan scan = RunScan(L"01 02 03 04 05 06 07 08 09 0A 0B 0C", 3);
  ASSERT_TRUE(scan.outcome.ok());
  EXPECT_TRUE(scan.guardsIntact);
  EXPECT_EQ(scan.digits, "010203");
}

TEST(HexText, UnpacksEveryByteValue) {
  uint8_t bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<char> text(512 + kGuardBytes, kGuard);
  UnpackToHexDigits(bytes, 256, text.data());
  for (size_t i = 512; i < text.size(); ++i) ASSERT_EQ(text[i], kGuard) << "no terminator, nothing past the digits";
  for (int i = 0; i < 256; ++i) {
    char expected[3];
    snprintf(expected, sizeof expected, "%02X", i);
    ASSERT_EQ(std::string(text.data() + 2 * i, 2), expected);
  }
  // And back through the reader.
  std::wstring wide(text.begin(), text.begin() + 512);
  // The writer adds no terminator, so the text is read from a wide string built from exactly the
  // 512 digits, which brings its own.
  Scan scan = RunScan(wide.c_str(), 0);
  ASSERT_TRUE(scan.outcome.ok());
  std::vector<uint8_t> packed = Pack(scan);
  EXPECT_EQ(packed, std::vector<uint8_t>(bytes, bytes + 256));
}

}  // namespace
