/*
 * Runs ParseSignature over a table of good and a table of bad signatures, then checks the length
 * limit and where the letters are kept. A signature comes as up to three strings, each opening
 * with i= for parameters, r= for the result or f= for flags, and they are read in order until the
 * first null. Good rows compare letters, result and flags; bad rows compare the message, with
 * E_INVALIDARG for all of them.
 */
#include <gtest/gtest.h>
#include <string>
#include "register/signature.h"
#include "resources/message_ids.h"

namespace {

// The three string arguments in call order. Null ends the list, but an empty string does not: it
// is refused for its missing prefix.
struct Strings {
  const wchar_t* s1;
  const wchar_t* s2;
  const wchar_t* s3;
};

// A returnLetter of 0 means that no result was given. Empty letters stand both for a missing i=
// string and for one with nothing after the prefix. The flag letter l shows up as 0x20 in flags.
struct GoodCase {
  const char* title;
  LetterClass parameterClass;
  Strings strings;
  const char* letters;
  char returnLetter;
  uint8_t flags;
};

// Reads by paramCount and not up to a terminator; with a count of 0 the pointer is not touched, so
// it may be null.
std::string Letters(const Signature& signature) {
  std::string letters;
  for (uint32_t i = 0; i < signature.paramCount; ++i) letters += static_cast<char>(signature.paramLetters[i]);
  return letters;
}

// GoogleTest finds this by argument-dependent lookup and shows the title; without it a failing row
// would be printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.title; }

class SignatureParses : public ::testing::TestWithParam<GoodCase> {};

TEST_P(SignatureParses, IntoLettersResultAndFlags) {
  const GoodCase& c = GetParam();
  Result<Signature> parsed = ParseSignature(c.parameterClass, c.strings.s1, c.strings.s2, c.strings.s3, nullptr, 0);
  // Has to be an ASSERT: the lines below read value(), which only a successful result has.
  ASSERT_TRUE(parsed.ok()) << c.title << ": failed with " << parsed.failure().messageId;
  EXPECT_EQ(Letters(parsed.value()), c.letters) << c.title;
  EXPECT_EQ(parsed.value().paramCount, strlen(c.letters)) << c.title;
  EXPECT_EQ(parsed.value().returnLetter, c.returnLetter) << c.title;
  EXPECT_EQ(parsed.value().flags, c.flags) << c.title;
}

// Repeated strings follow two rules. A later i= or r= replaces the earlier one, so "i=ll" then
// "i=u" leaves just u; flags add up, so "f=l" then "f=x" still gives 0x20.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureParses,
    ::testing::Values(
        GoodCase{"no strings", ParameterClass, {nullptr, nullptr, nullptr}, "", 0, 0},
        GoodCase{"empty parameter body", ParameterClass, {L"i=", nullptr, nullptr}, "", 0, 0},
        GoodCase{"result then parameters", ParameterClass, {L"r=l", L"i=uu", nullptr}, "uu", 'l', 0},
        GoodCase{"parameters then result", ParameterClass, {L"i=uu", L"r=l", nullptr}, "uu", 'l', 0},
        GoodCase{"later parameters replace", ParameterClass, {L"i=ll", L"i=u", nullptr}, "u", 0, 0},
        GoodCase{"later empty parameters replace", ParameterClass, {L"i=ll", L"i=", nullptr}, "", 0, 0},
        GoodCase{"later result replaces", ParameterClass, {L"r=l", L"r=d", nullptr}, "", 'd', 0},
        GoodCase{"rest of result ignored", ParameterClass, {L"r=lw", nullptr, nullptr}, "", 'l', 0},
        GoodCase{"rest of result ignored even if no letter", ParameterClass, {L"r=w !", nullptr, nullptr}, "", 'w', 0},
        GoodCase{"flag l among others", ParameterClass, {L"f=xyzl", nullptr, nullptr}, "", 0, 0x20},
        GoodCase{"upper-case L is no flag", ParameterClass, {L"f=L", nullptr, nullptr}, "", 0, 0},
        GoodCase{"empty flags", ParameterClass, {L"f=", nullptr, nullptr}, "", 0, 0},
        GoodCase{"flags accumulate", ParameterClass, {L"f=l", L"f=x", nullptr}, "", 0, 0x20},
        GoodCase{"null first ends the list", ParameterClass, {nullptr, L"r=l", L"i=l"}, "", 0, 0},
        GoodCase{"null second ends the list", ParameterClass, {L"i=l", nullptr, L"bogus"}, "l", 0, 0},
        GoodCase{"all three", ParameterClass, {L"f=l", L"i=wWpd", L"r=u"}, "wWpd", 'u', 0x20},
        GoodCase{"output letters for registered functions", ParameterClass, {L"i=L", nullptr, nullptr}, "L", 0, 0},
        GoodCase{"every letter", ParameterClass, {L"i=bcdfhlmnpqstuvwyz", nullptr, nullptr}, "bcdfhlmnpqstuvwyz", 0, 0},
        GoodCase{"callback lower-case letters", InputClass, {L"i=pl", L"r=l", nullptr}, "pl", 'l', 0}));

// Each row breaks one rule only, so the expected message does not depend on the order in which the
// parser checks.
struct BadCase {
  const char* title;
  LetterClass parameterClass;
  Strings strings;
  uint16_t messageId;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.title; }

class SignatureFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(SignatureFails, WithTheMessageOfItsCause) {
  const BadCase& c = GetParam();
  Result<Signature> parsed = ParseSignature(c.parameterClass, c.strings.s1, c.strings.s2, c.strings.s3, nullptr, 0);
  ASSERT_FALSE(parsed.ok()) << c.title;
  EXPECT_EQ(parsed.failure().messageId, c.messageId) << c.title;
  EXPECT_EQ(parsed.failure().hresult, E_INVALIDARG) << c.title;
}

// The letter class matters for upper case: "i=L" is good with ParameterClass and refused with
// InputClass. V is refused as a parameter even with ParameterClass, and "r=L" is refused with both
// classes.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureFails,
    ::testing::Values(
        BadCase{"empty result", ParameterClass, {L"r=", nullptr, nullptr}, MSG_BAD_RETURN_TYPE},
        BadCase{"space among letters", ParameterClass, {L"i=l u", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"comma among letters", ParameterClass, {L"i=l,u", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"digit", ParameterClass, {L"i=l1", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"no type letter", ParameterClass, {L"i=x", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"upper-case V", ParameterClass, {L"i=V", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"upper-case prefix", ParameterClass, {L"R=l", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"upper-case I", ParameterClass, {L"I=l", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"empty string", ParameterClass, {L"", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"one character", ParameterClass, {L"i", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"leading space", ParameterClass, {L" i=l", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"space before the equals sign", ParameterClass, {L"i =l", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"unknown prefix", ParameterClass, {L"x=l", nullptr, nullptr}, MSG_BAD_PREFIX},
        BadCase{"bad third after two good", ParameterClass, {L"i=l", L"r=l", L"q=1"}, MSG_BAD_PREFIX},
        BadCase{"upper-case result", ParameterClass, {L"r=L", nullptr, nullptr}, MSG_BAD_RETURN_TYPE},
        BadCase{"result no type letter", ParameterClass, {L"r=x", nullptr, nullptr}, MSG_BAD_RETURN_TYPE},
        BadCase{"callback output parameter", InputClass, {L"i=L", nullptr, nullptr}, MSG_BAD_PARAMETER_TYPE},
        BadCase{"callback upper-case result", InputClass, {L"r=L", nullptr, nullptr}, MSG_BAD_RETURN_TYPE},
        BadCase{"good parameters then bad result", ParameterClass, {L"i=ll", L"r=?", nullptr}, MSG_BAD_RETURN_TYPE}));

TEST(SignatureLength, TakesTwoHundredFiftyFiveLetters) {
  // The parsed letters point into this string, so it must live as long as the result is used.
  std::wstring text = L"i=" + std::wstring(255, L'l');
  Result<Signature> parsed = ParseSignature(ParameterClass, text.c_str(), nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().paramCount, 255u);
}

TEST(SignatureLength, RefusesTwoHundredFiftySixLetters) {
  // 256 is the first count refused. The larger ones would slip through a count kept in eight bits:
  // 300 would become 44 and 5000 would become 136, both under the limit.
  for (size_t count : {256u, 300u, 5000u}) {
    std::wstring text = L"i=" + std::wstring(count, L'u');
    Result<Signature> parsed = ParseSignature(ParameterClass, L"r=l", text.c_str(), nullptr, nullptr, 0);
    ASSERT_FALSE(parsed.ok()) << count;
    // Every letter here is a valid one, so the refusal is for the length and carries its own
    // message, not the one for a bad letter.
    EXPECT_EQ(parsed.failure().messageId, MSG_INVALID_ARGUMENT) << count;
    EXPECT_EQ(parsed.failure().hresult, E_INVALIDARG) << count;
  }
}

TEST(SignatureLetters, PointIntoTheCallersParameterString) {
  const wchar_t* text = L"i=pw";
  Result<Signature> parsed = ParseSignature(ParameterClass, text, nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(parsed.ok());
  // The letters start right after the two units of "i=" and are not copied. Whoever keeps a
  // Signature has to keep the parameter string alive and unchanged as well.
  EXPECT_EQ(parsed.value().paramLetters, text + 2);
}

}  // namespace
