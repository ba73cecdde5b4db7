/*
 * Drives ParseInteger and ParseInteger32 with tables of texts and checks the number or the failure
 * that comes back. Each row holds either the expected bits or the message id of the expected
 * refusal, and one loop per table runs both kinds. The output variable starts with a fill pattern,
 * so a store that is missing on success and one that happens on failure both show.
 */
#include <gtest/gtest.h>
#include "convert/number_text.h"
#include "resources/message_ids.h"

namespace {

struct TextCase {
  const wchar_t* text;
  // Compared as unsigned bits, so a negative text is listed in two's complement: "-1" expects
  // 0xFFFFFFFFFFFFFFFF.
  uint64_t value;      // when messageId is 0
  uint16_t messageId;  // 0: the text reads
};

constexpr uint16_t kRange = MSG_OUT_OF_RANGE;
constexpr uint16_t kInvalid = MSG_INVALID_ARGUMENT;

// The accepted range joins the signed and unsigned ones, from -2^63 to 2^64 - 1;
// 18446744073709551616 is 2^64 and so one too many. A sign or "0x" with no digits after it reads
// as 0, but a stray character, even a trailing space, is refused.
constexpr TextCase kParseCases[] = {
    {L"0x7fffffffffffffff", 0x7FFFFFFFFFFFFFFFull, 0},
    {L"18446744073709551615", 0xFFFFFFFFFFFFFFFFull, 0},
    {L"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull, 0},
    {L"18446744073709551616", 0, kRange},
    {L"0x10000000000000000", 0, kRange},
    {L"99999999999999999999", 0, kRange},
    {L"-9223372036854775808", 0x8000000000000000ull, 0},
    {L"-0x8000000000000000", 0x8000000000000000ull, 0},
    {L"-9223372036854775809", 0, kRange},
    {L"-18446744073709551615", 0, kRange},
    {L"-0", 0, 0},
    {L"+12", 12, 0},
    {L"-1", 0xFFFFFFFFFFFFFFFFull, 0},
    {L"0X1f", 31, 0},
    {L"0xaBcDeF", 0xABCDEF, 0},
    {L"007", 7, 0},
    {L"12 ", 0, kInvalid},
    {L" 12", 0, kInvalid},
    {L"--1", 0, kInvalid},
    {L"+-1", 0, kInvalid},
    {L"1.5", 0, kInvalid},
    {L"12a", 0, kInvalid},
    {L"0x1g", 0, kInvalid},
    {L"1e3", 0, kInvalid},
    {L"0x", 0, 0},
    {L"-", 0, 0},
    {L"+", 0, 0},
    {L"", 0, 0},
    {L"-0x", 0, 0},
    {L"0xx1", 0, kInvalid},
    {L"\x0661", 0, kInvalid},  // a digit of another script
};

TEST(NumberText, ParseIntegerCases) {
  for (const TextCase& entry : kParseCases) {
    uint64_t output = 0xA5A5A5A5A5A5A5A5ull;
    Result<uint64_t> parsed = ParseInteger(entry.text, &output);
    if (entry.messageId == 0) {
      ASSERT_TRUE(parsed.ok()) << "text '" << testing::PrintToString(std::wstring(entry.text)) << "'";
      EXPECT_EQ(parsed.value(), entry.value) << testing::PrintToString(std::wstring(entry.text));
      EXPECT_EQ(output, entry.value);
    } else {
      ASSERT_FALSE(parsed.ok()) << testing::PrintToString(std::wstring(entry.text));
      EXPECT_EQ(parsed.failure().messageId, entry.messageId) << testing::PrintToString(std::wstring(entry.text));
      EXPECT_EQ(parsed.failure().hresult, entry.messageId == kRange ? DISP_E_OVERFLOW : E_INVALIDARG);
      EXPECT_EQ(output, 0xA5A5A5A5A5A5A5A5ull) << "nothing is stored on failure";
    }
  }
}

// The output pointer may be left out, and null text reads as 0 just as empty text does.
TEST(NumberText, ParseIntegerWithoutOutputAndNullText) {
  Result<uint64_t> parsed = ParseInteger(L"0x10");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value(), 16u);
  Result<uint64_t> empty = ParseInteger(nullptr);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), 0u);
}

struct Text32Case {
  const wchar_t* text;
  uint32_t value;
  uint16_t messageId;
};

// The same rule at 32 bits, from -2^31 to 2^32 - 1. "-4294967295" would fit in 64 bits but lies
// below -2147483648, so it is out of range here.
constexpr Text32Case kParse32Cases[] = {
    {L"4294967295", 0xFFFFFFFFu, 0},  {L"-2147483648", 0x80000000u, 0}, {L"-1", 0xFFFFFFFFu, 0},
    {L"2147483648", 0x80000000u, 0},  {L"0xFFFFFFFF", 0xFFFFFFFFu, 0},  {L"4294967296", 0, kRange},
    {L"-2147483649", 0, kRange},      {L"-4294967295", 0, kRange},      {L"0x100000000", 0, kRange},
    {L"18446744073709551616", 0, kRange}, {L"12x", 0, kInvalid},        {L"", 0, 0},
};

TEST(NumberText, ParseInteger32Cases) {
  for (const Text32Case& entry : kParse32Cases) {
    uint32_t output = 0xA5A5A5A5u;
    Result<uint32_t> parsed = ParseInteger32(entry.text, &output);
    if (entry.messageId == 0) {
      ASSERT_TRUE(parsed.ok()) << testing::PrintToString(std::wstring(entry.text));
      EXPECT_EQ(parsed.value(), entry.value);
      EXPECT_EQ(output, entry.value);
    } else {
      ASSERT_FALSE(parsed.ok()) << testing::PrintToString(std::wstring(entry.text));
      EXPECT_EQ(parsed.failure().messageId, entry.messageId);
      EXPECT_EQ(output, 0xA5A5A5A5u);
    }
  }
}

}  // namespace
