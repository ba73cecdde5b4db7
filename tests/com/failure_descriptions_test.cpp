// What a failed call's description names besides its message, in English and in Russian: the DLL
// and the system's error, the function, the signature string with the position and letter at
// fault, the argument with the member, the count of outputs.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "unit/thread_language.h"
#include "unit/utf8_text.h"

using namespace comtest;
using testsupport::kEnglish;
using testsupport::kRussian;
using testsupport::ThreadLanguage;
using testsupport::Utf8;

namespace {

constexpr bool k32Bit = sizeof(void*) == 4;

// One argument of a failing call, made fresh for each call.
struct Arg {
  enum Kind { kText, kInt, kReal, kBlock } kind;
  std::wstring text;
  double number;
};
Arg T(const std::wstring& text) { return {Arg::kText, text, 0}; }
Arg N(int number) { return {Arg::kInt, L"", static_cast<double>(number)}; }
Arg R(double number) { return {Arg::kReal, L"", number}; }
Arg B() { return {Arg::kBlock, L"", 0}; }

struct DescriptionCase {
  const wchar_t* member;
  std::vector<Arg> args;
  WORD id;
  std::wstring english;
  std::wstring russian;
};

// A system DLL of the other bitness, which this process cannot load.
const std::wstring kForeignKernel =
    k32Bit ? L"C:\\windows\\sysnative\\kernel32.dll" : L"C:\\windows\\syswow64\\kernel32.dll";
const std::wstring kOwnBits = k32Bit ? L"32" : L"64";
const std::wstring kOtherBits = k32Bit ? L"64" : L"32";

std::vector<DescriptionCase> Cases() {
  std::vector<DescriptionCase> cases = {
      {L"Register", {T(L"no_such_library_here.dll"), T(L"F")}, 1025,
       L"Could not find or load the DLL: no_such_library_here.dll (system error 126: the DLL, or one it needs, was "
       L"not found)",
       L"Не удалось найти или загрузить DLL: no_such_library_here.dll (системная ошибка 126: не найдена эта DLL или "
       L"нужная ей)"},
      {L"Register", {T(kForeignKernel + L":GetTickCount"), T(L"F")}, 1025,
       L"Could not find or load the DLL: " + kForeignKernel + L" (system error 193: not a " + kOwnBits +
           L"-bit DLL, perhaps one for " + kOtherBits + L"-bit processes)",
       L"Не удалось найти или загрузить DLL: " + kForeignKernel + L" (системная ошибка 193: не " + kOwnBits +
           L"-битная DLL, возможно, для " + kOtherBits + L"-битных процессов)"},
      {L"Register", {T(L"halbgate_fixture_refusing.dll"), T(L"F")}, 1025,
       L"Could not find or load the DLL: halbgate_fixture_refusing.dll (system error 1114)",
       L"Не удалось найти или загрузить DLL: halbgate_fixture_refusing.dll (системная ошибка 1114)"},
      {L"Register", {T(L"kernel32.dll:lstrlenw"), T(L"L")}, 1026, L"Function not found: lstrlenw in kernel32.dll",
       L"Функция не найдена: lstrlenw в kernel32.dll"},
      {L"Register", {T(L"kernel32.dll"), T(L"MessageBoxW")}, 1026, L"Function not found: MessageBoxW in kernel32.dll",
       L"Функция не найдена: MessageBoxW в kernel32.dll"},
      {L"Register", {T(L"kernel32.dll:60000"), T(L"X")}, 1026, L"Function not found: ordinal 60000 in kernel32.dll",
       L"Функция не найдена: ординал 60000 в kernel32.dll"},
      // "Ptr" alone says nothing when the DLL has no such name without it either.
      {L"Register", {T(L"user32.dll"), T(L"GetNothingPtrW")}, 1026, L"Function not found: GetNothingPtrW in user32.dll",
       L"Функция не найдена: GetNothingPtrW в user32.dll"},
      // A description is one line, whatever the script's text holds.
      {L"Register", {T(L"kernel32.dll"), T(L"Two\r\nLines")}, 1026, L"Function not found: Two\uFFFD\uFFFDLines in kernel32.dll",
       L"Функция не найдена: Two\uFFFD\uFFFDLines в kernel32.dll"},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"x=l")}, 1027,
       L"Unsupported prefix, or syntax error: 'x' at position 1 of \"x=l\"",
       L"Неподдерживаемый префикс или ошибка в синтаксисе: 'x' в позиции 1 строки \"x=l\""},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"i=lll"), T(L"r:l")}, 1027,
       L"Unsupported prefix, or syntax error: ':' at position 2 of \"r:l\"",
       L"Неподдерживаемый префикс или ошибка в синтаксисе: ':' в позиции 2 строки \"r:l\""},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"i=lll"), T(L"")}, 1027,
       L"Unsupported prefix, or syntax error: nothing at position 1 of \"\"",
       L"Неподдерживаемый префикс или ошибка в синтаксисе: ничего нет в позиции 1 строки \"\""},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"i=lx")}, 1028,
       L"Unsupported parameter type: 'x' at position 4 of \"i=lx\"",
       L"Неподдерживаемый тип параметра: 'x' в позиции 4 строки \"i=lx\""},
      {L"NumGet", {B(), T(L"L")}, 1028, L"Unsupported parameter type: 'L' at position 1 of \"L\"",
       L"Неподдерживаемый тип параметра: 'L' в позиции 1 строки \"L\""},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"r=x")}, 1029,
       L"Unsupported return value type: 'x' at position 3 of \"r=x\"",
       L"Неподдерживаемый тип возвращаемого значения: 'x' в позиции 3 строки \"r=x\""},
      {L"Register", {T(L"kernel32.dll"), T(L"MulDiv"), T(L"i=lll"), T(L"r=")}, 1029,
       L"Unsupported return value type: nothing at position 3 of \"r=\"",
       L"Неподдерживаемый тип возвращаемого значения: ничего нет в позиции 3 строки \"r=\""},
      {L"NumGet", {B(), T(L"4"), T(L"l")}, 1030,
       L"Argument type can't be coerced into the parameter type: argument 2 of NumGet",
       L"Тип аргумента неприводим к типу параметра: аргумент 2 в NumGet"},
      {L"MulDiv", {N(1), N(2), R(1e30)}, 1033, L"Argument value out of range for the parameter type: argument 3 of MulDiv",
       L"Значение аргумента вне диапазона для типа параметра: аргумент 3 в MulDiv"},
      {L"Version", {R(2.5)}, 1033, L"Argument value out of range for the parameter type: argument 1 of Version",
       L"Значение аргумента вне диапазона для типа параметра: аргумент 1 в Version"},
      {L"Outputs17", std::vector<Arg>(17, N(0)), 1036, L"Too many output parameters: 17, at most 16",
       L"Слишком много выходных параметров: 17, не более 16"},
      {L"Version", {N(8)}, 1037, L"Invalid argument value: argument 1 of Version",
       L"Недопустимое значение аргумента: аргумент 1 в Version"},
      {L"StrGet", {B(), N(0), T(L"no-such-charset")}, 1037, L"Invalid argument value: argument 3 of StrGet",
       L"Недопустимое значение аргумента: аргумент 3 в StrGet"},
  };
  if (k32Bit) {
    // The ...LongPtr family exists only in 64-bit user32; the 32-bit one has it without "Ptr".
    cases.push_back({L"Register", {T(L"user32.dll:SetWindowLongPtrW"), T(L"S")}, 1026,
                     L"Function not found: SetWindowLongPtrW in user32.dll; names with Ptr exist only in 64-bit DLLs, "
                     L"here it is SetWindowLongW",
                     L"Функция не найдена: SetWindowLongPtrW в user32.dll; имена с Ptr есть только в 64-битных DLL, "
                     L"здесь это SetWindowLongW"});
  }
  return cases;
}

CallOutcome CallCase(IDispatch* object, const DescriptionCase& c, void* block) {
  std::vector<VARIANT> args;
  for (const Arg& arg : c.args) {
    switch (arg.kind) {
      case Arg::kText: args.push_back(Str(arg.text.c_str())); break;
      case Arg::kInt: args.push_back(I4(static_cast<int32_t>(arg.number))); break;
      case Arg::kReal: args.push_back(R8(arg.number)); break;
      case Arg::kBlock: args.push_back(Ptr(block)); break;
    }
  }
  CallOutcome outcome = Call(object, c.member, args);
  ClearAll(args);
  return outcome;
}

// The registered members that some cases call.
void RegisterMembers(IDispatch* object) {
  std::vector<VARIANT> mulDiv = {Str(L"kernel32.dll:MulDiv"), Str(L"MulDiv"), Str(L"i=lll"), Str(L"r=l")};
  ASSERT_EQ(Call(object, L"Register", mulDiv).hr, S_OK);
  ClearAll(mulDiv);
  // Never called: the seventeenth output fails before the native call.
  std::vector<VARIANT> outputs = {Str(L"kernel32.dll:GetTickCount"), Str(L"Outputs17"),
                                  Str((L"i=" + std::wstring(17, L'L')).c_str())};
  ASSERT_EQ(Call(object, L"Register", outputs).hr, S_OK);
  ClearAll(outputs);
}

void ExpectDescriptions(LANGID language, bool russian) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RegisterMembers(object);
  char block[16] = {};
  ThreadLanguage scope(language);
  for (const DescriptionCase& c : Cases()) {
    CallOutcome outcome = CallCase(object, c, block);
    const std::string what = Utf8(c.english);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << what;
    EXPECT_EQ(outcome.excep.wCode, c.id) << what;
    EXPECT_EQ(Utf8(outcome.Description()), Utf8(russian ? c.russian : c.english));
    EXPECT_LE(outcome.Description().size(), 220u) << what;
  }
  object->Release();
}

}  // namespace

TEST(FailureDescriptions, EnglishNamesWhatWentWrong) { ExpectDescriptions(kEnglish, false); }

TEST(FailureDescriptions, RussianNamesWhatWentWrong) { ExpectDescriptions(kRussian, true); }

// Whatever the script passed, the description stays one line of bounded length; a long name keeps
// its start and its end around an ellipsis.
TEST(FailureDescriptions, LongNamesAreCutAroundAnEllipsis) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  const std::wstring directory = L"C:\\" + std::wstring(400, L'd');
  const std::wstring library = directory + L"\\library.dll";
  std::vector<VARIANT> args = {Str(library.c_str()), Str(std::wstring(5000, L'F').c_str())};
  CallOutcome outcome = Call(object, L"Register", args);
  ClearAll(args);
  EXPECT_EQ(outcome.excep.wCode, 1025);
  const std::wstring expectedLibrary = L"C:\\" + std::wstring(10, L'd') + L"\u2026" + std::wstring(14, L'd') +
                                       L"\\library.dll";
  EXPECT_EQ(Utf8(outcome.Description()),
            Utf8(L"Could not find or load the DLL: " + expectedLibrary + L" (system error 126: the DLL, or one it "
                 L"needs, was not found)"));
  // A cut never splits a surrogate pair: the head gives up the unit that would.
  std::wstring pairs;
  for (int i = 0; i < 150; ++i) pairs += L"\U0001D11E";
  std::vector<VARIANT> clef = {Str(L"kernel32.dll"), Str(pairs.c_str())};
  CallOutcome cut = Call(object, L"Register", clef);
  ClearAll(clef);
  EXPECT_EQ(Utf8(cut.Description()),
            Utf8(L"Function not found: " + pairs.substr(0, 12) + L"\u2026" + pairs.substr(0, 26) + L" in kernel32.dll"));
  // A signature string of 255 letters and one wrong one at its end.
  const std::wstring signature = L"i=" + std::wstring(254, L'l') + L"x";
  std::vector<VARIANT> bad = {Str(L"kernel32.dll"), Str(L"MulDiv"), Str(signature.c_str())};
  CallOutcome letter = Call(object, L"Register", bad);
  ClearAll(bad);
  EXPECT_EQ(letter.excep.wCode, 1028);
  EXPECT_EQ(Utf8(letter.Description()), Utf8(L"Unsupported parameter type: 'x' at position 257 of \"i=" +
                                              std::wstring(11, L'l') + L"\u2026" + std::wstring(25, L'l') + L"x\""));
  object->Release();
}
