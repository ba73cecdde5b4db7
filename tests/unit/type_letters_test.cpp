/*
 * Checks which UTF-16 units ValidateTypeLetter accepts in each letter class and how it refuses the
 * others. A table gives the verdict for chosen units, and one helper compares verdict, message id
 * and HRESULT for each of the three classes. A scan over a whole range of units then counts the
 * accepted letters, which catches an extra one that the table does not list. The small helpers for
 * upper and lower case are tested on their own.
 */
#include <gtest/gtest.h>
#include "convert/type_letters.h"
#include "resources/message_ids.h"

namespace {

struct LetterCase {
  wchar_t unit;
  bool parameter;  // accepted in ParameterClass
  bool input;      // accepted in InputClass and ResultClass
};

// In the last row the low bytes are letters: 0x0162 ends in 0x62, which is 'b', and 0xFF4C in
// 0x4C, which is 'L'. Narrowing the unit to a char before the check would accept them.
constexpr LetterCase kLetterCases[] = {
    {L'b', true, true},   {L'c', true, true},   {L'd', true, true},   {L'f', true, true},   {L'h', true, true},
    {L'l', true, true},   {L'm', true, true},   {L'n', true, true},   {L'p', true, true},   {L'q', true, true},
    {L's', true, true},   {L't', true, true},   {L'u', true, true},   {L'v', true, true},   {L'w', true, true},
    {L'y', true, true},   {L'z', true, true},   {L'B', true, false},  {L'L', true, false},  {L'D', true, false},
    {L'F', true, false},  {L'W', true, false},  {L'Y', true, false},  {L'Z', true, false},  {L'V', false, false},
    {L'a', false, false}, {L'e', false, false}, {L'g', false, false}, {L'i', false, false}, {L'j', false, false},
    {L'k', false, false}, {L'o', false, false}, {L'r', false, false}, {L'x', false, false}, {L'A', false, false},
    {L'X', false, false}, {L'O', false, false}, {L'1', false, false}, {L' ', false, false}, {L'[', false, false},
    {L'`', false, false}, {L'{', false, false}, {L'@', false, false}, {0, false, false},    {0xE9, false, false},
    // Units that fold to a letter when only the low byte is looked at.
    {0x0162, false, false}, {0x016C, false, false}, {0xFF4C, false, false},
};

void ExpectVerdict(wchar_t unit, LetterClass letterClass, bool accepted, uint16_t refusalId) {
  Status status = ValidateTypeLetter(unit, letterClass);
  EXPECT_EQ(status.ok(), accepted) << "unit " << static_cast<unsigned>(unit) << " class " << letterClass;
  // The failure is read only if there is one. A wrong verdict has already been reported by the
  // line above.
  if (!accepted && !status.ok()) {
    EXPECT_EQ(status.failure().messageId, refusalId);
    EXPECT_EQ(status.failure().hresult, E_INVALIDARG);
  }
}

TEST(TypeLetters, EveryUnitInEveryClass) {
  for (const LetterCase& entry : kLetterCases) {
    ExpectVerdict(entry.unit, ParameterClass, entry.parameter, MSG_BAD_PARAMETER_TYPE);
    ExpectVerdict(entry.unit, InputClass, entry.input, MSG_BAD_PARAMETER_TYPE);
    // Results follow the same column as inputs and differ only in the message of the refusal.
    ExpectVerdict(entry.unit, ResultClass, entry.input, MSG_BAD_RETURN_TYPE);
  }
}

TEST(TypeLetters, ExactlySeventeenLowerCaseLettersAndSixteenOutputs) {
  int lower = 0, upper = 0;
  for (wchar_t unit = 1; unit < 0x180; ++unit) {
    if (ValidateTypeLetter(unit, InputClass).ok()) ++lower;
    // ParameterClass takes the lower-case letters too, so the count is limited to A to Z. The
    // table refuses V, which fits one output letter fewer than the seventeen inputs.
    if (ValidateTypeLetter(unit, ParameterClass).ok() && unit >= L'A' && unit <= L'Z') ++upper;
  }
  EXPECT_EQ(lower, 17);
  EXPECT_EQ(upper, 16);
}

TEST(TypeLetters, CaseHelpers) {
  EXPECT_EQ(LowerLetter('L'), 'l');
  EXPECT_EQ(LowerLetter('l'), 'l');
  EXPECT_TRUE(IsOutputLetter('D'));
  EXPECT_FALSE(IsOutputLetter('d'));
  EXPECT_TRUE(IsOutputStringLetter('S'));
  EXPECT_FALSE(IsOutputStringLetter('s'));
  EXPECT_FALSE(IsOutputStringLetter('L'));
}

}  // namespace
