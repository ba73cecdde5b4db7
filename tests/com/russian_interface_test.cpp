// The Russian interface: a thread whose user-interface language is Russian gets the Russian texts
// of the message table, in the exception information of a failed call and in the message box of a
// failed callback. (The Russian version resource is checked by version_resource_test.cpp.)
#include <gtest/gtest.h>
#include <windows.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "com/callback_support.h"
#include "com/com_client.h"
#include "com/message_box_watcher.h"
#include "com/stack_room_support.h"
#include "unit/thread_language.h"
#include "unit/utf8_text.h"

using namespace comtest;
using testsupport::kEnglish;
using testsupport::kRussian;
using testsupport::ThreadLanguage;
using testsupport::Utf8;

namespace {


struct FailingCall {
  const wchar_t* member;
  std::vector<const wchar_t*> texts;   // string arguments; nullptr stands for the block's address
  std::vector<double> numbers;         // numeric arguments after the texts: whole ones as VT_I4
  WORD id;
  const wchar_t* russian;
  uintptr_t stackRoom = 0;             // bytes of stack left for the call; 0: the whole stack
};

// One member call whose failure carries a message: the arguments are made here and cleared after.
CallOutcome CallFailing(IDispatch* object, const FailingCall& c, void* block) {
  std::vector<VARIANT> args;
  for (const wchar_t* text : c.texts) args.push_back(text != nullptr ? Str(text) : Ptr(block));
  for (double number : c.numbers)
    args.push_back(number == static_cast<int>(number) ? I4(static_cast<int>(number)) : R8(number));
  std::optional<CallOutcome> outcome;
  auto call = [&] { outcome.emplace(Call(object, c.member, args)); };
  if (c.stackRoom != 0) {
    WithStackRoom(c.stackRoom, call);
  } else {
    call();
  }
  ClearAll(args);
  return std::move(*outcome);
}

// Each message's text starts its description; what it names after it is checked in English and
// Russian by failure_descriptions_test.cpp.
const FailingCall kFailingCalls[] = {
    {L"Version", {}, {8}, 1037, L"Недопустимое значение аргумента: аргумент 1 в Version"},
    {L"Register", {L"no_such_library_here.dll", L"F"}, {}, 1025,
     L"Не удалось найти или загрузить DLL: no_such_library_here.dll (системная ошибка 126: не найдена эта DLL или "
     L"нужная ей)"},
    {L"Register", {L"kernel32.dll", L"NoSuchFunctionHere"}, {}, 1026, L"Функция не найдена: NoSuchFunctionHere в kernel32.dll"},
    {L"Register", {L"kernel32.dll", L"MulDiv", L"x=l"}, {}, 1027,
     L"Неподдерживаемый префикс или ошибка в синтаксисе: 'x' в позиции 1 строки \"x=l\""},
    {L"Register", {L"kernel32.dll", L"MulDiv", L"i=lx"}, {}, 1028,
     L"Неподдерживаемый тип параметра: 'x' в позиции 4 строки \"i=lx\""},
    {L"Register", {L"kernel32.dll", L"MulDiv", L"r=x"}, {}, 1029,
     L"Неподдерживаемый тип возвращаемого значения: 'x' в позиции 3 строки \"r=x\""},
    {L"NumGet", {nullptr, L"4", L"l"}, {}, 1030, L"Тип аргумента неприводим к типу параметра: аргумент 2 в NumGet"},
    {L"Version", {}, {2.5}, 1033, L"Значение аргумента вне диапазона для типа параметра: аргумент 1 в Version"},
    {L"Version", {}, {0}, 1040, L"Недостаточно места в стеке", kInvokeStackReserve - 1024},
};

}  // namespace

TEST(RussianInterface, FailedCallsDescribeThemselvesInRussian) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  char block[16] = {};
  ThreadLanguage russian(kRussian);
  for (const FailingCall& c : kFailingCalls) {
    CallOutcome outcome = CallFailing(object, c, block);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << c.id;
    EXPECT_EQ(outcome.excep.wCode, c.id);
    EXPECT_EQ(Utf8(outcome.Description()), Utf8(c.russian)) << c.id;
    EXPECT_EQ(Utf8(outcome.excep.bstrSource != nullptr ? outcome.excep.bstrSource : L""), "Halberdcallgate.2");
  }
  object->Release();
}

// The language is that of the thread making the call, not of the thread that made the object.
TEST(RussianInterface, EachCallingThreadGetsItsOwnLanguage) {
  IDispatch* object = nullptr;
  {
    ThreadLanguage english(kEnglish);
    object = CreateObject();
  }
  ASSERT_NE(object, nullptr);
  std::wstring russianText, englishText;
  std::thread russianThread([&] {
    ThreadLanguage russian(kRussian);
    russianText = Call(object, L"Version", {I4(8)}).Description();
  });
  russianThread.join();
  std::thread englishThread([&] {
    ThreadLanguage english(kEnglish);
    englishText = Call(object, L"Version", {I4(8)}).Description();
  });
  englishThread.join();
  EXPECT_EQ(Utf8(russianText), Utf8(L"Недопустимое значение аргумента: аргумент 1 в Version"));
  EXPECT_EQ(englishText, L"Invalid argument value: argument 1 of Version");
  object->Release();
}

// LastError(1) of a code the system cannot describe falls back on the table's own text.
TEST(RussianInterface, UndescribedLastErrorInRussian) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  ASSERT_NE(RegisterFixture(object, L"FixtureSetLastError", L"SetErr", {L"i=u", L"r=u", L"f=l"}), 0u);
  ThreadLanguage russian(kRussian);
  ASSERT_EQ(Call(object, L"SetErr", {I4(0x2000FFFF)}).hr, S_OK);
  CallOutcome outcome = Call(object, L"LastError", {I4(1)});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(Utf8(outcome.Text()), Utf8(L"Описания не найдено"));
  object->Release();
}

// The box of a failing callback speaks the language of the thread that native code calls it on.
TEST(RussianInterfaceDisplay, CallbackFailureBoxesInRussian) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  struct BoxCase {
    VARIANT answer;
    HRESULT status;
    const wchar_t* result;
    const wchar_t* text;
  } cases[] = {
      {I4(1), DISP_E_EXCEPTION, L"r=l", L"Ошибка 0x80020009 в функции Callback"},
      {Empty(), S_OK, L"r=l", L"Возвращённое callback-функцией значение неприводимо к заданному типу"},
      {I4(70000), S_OK, L"r=t", L"Возвращённое callback-функцией значение вне диапазона для заданного типа"},
  };
  ThreadLanguage russian(kRussian);
  for (BoxCase& c : cases) {
    RecordingFunction function;
    function.Answer(c.answer, c.status);
    auto thunk = RegisterThunk<intptr_t (WINAPI*)(int32_t)>(object, &function, L"i=l", c.result);
    ASSERT_NE(thunk, nullptr);
    MessageBoxWatcher watcher;
    EXPECT_EQ(thunk(5), 0);
    EXPECT_EQ(Utf8(watcher.Wait()), Utf8(c.text + CallbackNamed(reinterpret_cast<const void*>(thunk), L"i=l", true)));
  }
  object->Release();
}
