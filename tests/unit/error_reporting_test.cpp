// The message table in both languages, the exception information and the bounded message box.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "import_patch.h"
#include "message_ids.h"
#include "object/error_reporting.h"
#include "unit/thread_language.h"
#include "unit/utf8_text.h"

using testsupport::Utf8;

namespace {

using testsupport::ThreadLanguage;

struct Message {
  uint16_t id;
  const wchar_t* english;
  const wchar_t* russian;
};

const Message kMessages[] = {
    {MSG_ERROR_IN_FUNCTION, L"Error 0x%X in function %s", L"Ошибка 0x%X в функции %s"},
    {MSG_CANT_LOAD_LIBRARY, L"Could not find or load the DLL", L"Не удалось найти или загрузить DLL"},
    {MSG_FUNCTION_NOT_FOUND, L"Function not found", L"Функция не найдена"},
    {MSG_BAD_PREFIX, L"Unsupported prefix, or syntax error", L"Неподдерживаемый префикс или ошибка в синтаксисе"},
    {MSG_BAD_PARAMETER_TYPE, L"Unsupported parameter type", L"Неподдерживаемый тип параметра"},
    {MSG_BAD_RETURN_TYPE, L"Unsupported return value type", L"Неподдерживаемый тип возвращаемого значения"},
    {MSG_TYPE_MISMATCH, L"Argument type can't be coerced into the parameter type",
     L"Тип аргумента неприводим к типу параметра"},
    {MSG_CALLBACK_TYPE_MISMATCH, L"Value returned by the callback function can't be coerced into the specified type",
     L"Возвращённое callback-функцией значение неприводимо к заданному типу"},
    {MSG_OUT_OF_RANGE, L"Argument value out of range for the parameter type",
     L"Значение аргумента вне диапазона для типа параметра"},
    {MSG_CALLBACK_OUT_OF_RANGE, L"Value returned by the callback function is out of range for the specified type",
     L"Возвращённое callback-функцией значение вне диапазона для заданного типа"},
    {MSG_TOO_MANY_OUTPUTS, L"Too many output parameters", L"Слишком много выходных параметров"},
    {MSG_INVALID_ARGUMENT, L"Invalid argument value", L"Недопустимое значение аргумента"},
    {MSG_DESCRIPTION_NOT_FOUND, L"Description not found", L"Описания не найдено"},
    {MSG_NATIVE_EXCEPTION, L"Exception 0x%08X (%s) in %s", L"Исключение 0x%08X (%s) в %s"},
    {MSG_OUT_OF_STACK_SPACE, L"Out of stack space", L"Недостаточно места в стеке"},
    {MSG_UNBALANCED_STACK, L"The function removed %d bytes of parameters; its letters declare %u",
     L"Функция сняла со стека %d байт параметров; её буквы объявляют %u"},
    // The names of the exceptions in message 1039.
    {MSG_FAULT_ACCESS_VIOLATION, L"access violation reading 0x%s", L"нарушение доступа при чтении 0x%s"},
    {MSG_FAULT_ACCESS_VIOLATION + 1, L"access violation writing 0x%s", L"нарушение доступа при записи 0x%s"},
    {MSG_FAULT_ACCESS_VIOLATION + 2, L"access violation executing 0x%s", L"нарушение доступа при выполнении 0x%s"},
    {MSG_FAULT_IN_PAGE_ERROR, L"in-page error reading 0x%s", L"ошибка страницы при чтении 0x%s"},
    {MSG_FAULT_IN_PAGE_ERROR + 1, L"in-page error writing 0x%s", L"ошибка страницы при записи 0x%s"},
    {MSG_FAULT_IN_PAGE_ERROR + 2, L"in-page error executing 0x%s", L"ошибка страницы при выполнении 0x%s"},
    {MSG_FAULT_ILLEGAL_INSTRUCTION, L"illegal instruction", L"недопустимая инструкция"},
    {MSG_FAULT_PRIVILEGED_INSTRUCTION, L"privileged instruction", L"привилегированная инструкция"},
    {MSG_FAULT_INTEGER_DIVISION, L"integer division by zero", L"целочисленное деление на ноль"},
    {MSG_FAULT_INTEGER_OVERFLOW, L"integer overflow", L"целочисленное переполнение"},
    {MSG_FAULT_MISALIGNED_DATA, L"misaligned data", L"невыровненные данные"},
    {MSG_FAULT_ARRAY_BOUNDS, L"array bounds exceeded", L"выход за границы массива"},
    {MSG_FAULT_FLOAT_DIVISION, L"floating-point division by zero", L"деление на ноль с плавающей точкой"},
    {MSG_FAULT_FLOAT_OVERFLOW, L"floating-point overflow", L"переполнение с плавающей точкой"},
    {MSG_FAULT_FLOAT_UNDERFLOW, L"floating-point underflow", L"исчезновение порядка с плавающей точкой"},
    {MSG_FAULT_FLOAT_INEXACT, L"floating-point inexact result", L"неточный результат с плавающей точкой"},
    {MSG_FAULT_FLOAT_INVALID, L"floating-point invalid operation", L"недопустимая операция с плавающей точкой"},
    {MSG_FAULT_FLOAT_DENORMAL, L"floating-point denormal operand", L"денормализованный операнд с плавающей точкой"},
    {MSG_FAULT_FLOAT_STACK, L"floating-point stack check", L"ошибка стека сопроцессора"},
    {MSG_FAULT_FLOAT_TRAPS, L"floating-point fault", L"ошибка вычисления с плавающей точкой"},
    {MSG_FAULT_STACK_OVERFLOW, L"stack overflow", L"переполнение стека"},
    {MSG_FAULT_CPP_EXCEPTION, L"C++ exception", L"исключение C++"},
};

void ExpectTable(LANGID language, bool russian) {
  // LoadMessage gets no language argument, so the thread's language has to select the table; the
  // scope object must live until the loop is done.
  ThreadLanguage scope(language);
  for (const Message& message : kMessages) {
    wchar_t buffer[88];
    int length = LoadMessage(message.id, buffer);
    const wchar_t* expected = russian ? message.russian : message.english;
    EXPECT_EQ(Utf8(buffer), Utf8(expected)) << message.id;
    EXPECT_EQ(length, static_cast<int>(wcslen(expected)));
    EXPECT_LE(length, 80);
  }
}

TEST(MessageTable, EnglishTexts) { ExpectTable(testsupport::kEnglish, false); }

TEST(MessageTable, RussianTexts) { ExpectTable(testsupport::kRussian, true); }

TEST(MessageTable, UnknownIdLoadsAnEmptyText) {
  wchar_t buffer[88];
  // The leading x makes the empty text checked below something LoadMessage has to write itself,
  // even though it finds nothing.
  buffer[0] = L'x';
  EXPECT_LE(LoadMessage(1031, buffer), 0);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST(ReportError, FillsCodeDescriptionAndSourceOnly) {
  ThreadLanguage scope(testsupport::kEnglish);
  EXCEPINFO info = {};
  info.scode = 0x12345678;
  info.dwHelpContext = 9;
  ReportError(MSG_INVALID_ARGUMENT, E_INVALIDARG, &info, L"ignored");
  EXPECT_EQ(info.wCode, MSG_INVALID_ARGUMENT);
  ASSERT_NE(info.bstrDescription, nullptr);
  ASSERT_NE(info.bstrSource, nullptr);
  EXPECT_STREQ(info.bstrDescription, L"Invalid argument value");
  EXPECT_STREQ(info.bstrSource, L"Halberdcallgate.2");
  EXPECT_EQ(info.scode, 0x12345678);
  EXPECT_EQ(info.dwHelpContext, 9u);
  EXPECT_EQ(info.bstrHelpFile, nullptr);
  EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

TEST(ReportError, DescriptionIsTheUnformattedText) {
  ThreadLanguage scope(testsupport::kRussian);
  EXCEPINFO info = {};
  ReportError(MSG_ERROR_IN_FUNCTION, DISP_E_TYPEMISMATCH, &info, L"Callback");
  EXPECT_EQ(Utf8(info.bstrDescription), Utf8(L"Ошибка 0x%X в функции %s"));
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

// What the message-box path shows, caught at this program's import of MessageBoxW.
struct Shown {
  std::wstring text;
  std::wstring caption;
  // Starts as a non-null dummy, so a null owner seen later must have come from the call.
  HWND owner = reinterpret_cast<HWND>(1);
  UINT style = 0;
  int calls = 0;
} g_shown;

// Stands in for MessageBoxW, so its signature and calling convention must match. The texts are
// copied because the caller's buffers need not outlive the call, and IDOK answers as a user's
// click would.
int WINAPI CatchMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  g_shown.owner = owner;
  g_shown.text = text;
  g_shown.caption = caption;
  g_shown.style = style;
  ++g_shown.calls;
  return IDOK;
}

Shown ShowBox(uint16_t id, HRESULT hresult, const wchar_t* detail) {
  // The patch is a named local, so it stays alive across the ReportError call below.
  ImportPatch patch("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&CatchMessageBox));
  EXPECT_TRUE(patch.active());
  // Clears what an earlier box left, so that the call count covers this report alone.
  g_shown = Shown();
  // The null record is what sends the report to the message box instead of into an EXCEPINFO.
  ReportError(id, hresult, nullptr, detail);
  return g_shown;
}

TEST(ReportError, MessageBoxFormatsTheCodeAndTheDetail) {
  ThreadLanguage scope(testsupport::kEnglish);
  Shown shown = ShowBox(MSG_ERROR_IN_FUNCTION, DISP_E_TYPEMISMATCH, L"Callback");
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(Utf8(shown.text), "Error 0x80020005 in function Callback");
  EXPECT_EQ(Utf8(shown.caption), "Halberdcallgate.2");
  EXPECT_EQ(shown.owner, nullptr);
  EXPECT_EQ(shown.style, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(shown.style, 0x10u);
}

TEST(ReportError, MessageBoxInRussian) {
  ThreadLanguage scope(testsupport::kRussian);
  Shown shown = ShowBox(MSG_ERROR_IN_FUNCTION, DISP_E_TYPEMISMATCH, L"Callback");
  EXPECT_EQ(Utf8(shown.text), Utf8(L"Ошибка 0x80020005 в функции Callback"));
}

TEST(ReportError, TextWithoutPlaceholdersComesOutUnchanged) {
  ThreadLanguage scope(testsupport::kEnglish);
  Shown shown = ShowBox(MSG_CALLBACK_OUT_OF_RANGE, DISP_E_OVERFLOW, L"Callback");
  EXPECT_EQ(Utf8(shown.text), "Value returned by the callback function is out of range for the specified type");
}

TEST(ReportError, LongFormattedTextIsCutToTheBuffer) {
  ThreadLanguage scope(testsupport::kEnglish);
  std::wstring detail(500, L'D');
  Shown shown = ShowBox(MSG_ERROR_IN_FUNCTION, E_FAIL, detail.c_str());
  EXPECT_EQ(shown.calls, 1);
  std::wstring full = L"Error 0x80004005 in function " + detail;
  EXPECT_LE(shown.text.size(), 87u);
  EXPECT_GE(shown.text.size(), 80u) << "cut far too early";
  EXPECT_EQ(shown.text, full.substr(0, shown.text.size()));
}

TEST(ReportError, NullDetailFormatsAsEmpty) {
  ThreadLanguage scope(testsupport::kEnglish);
  Shown shown = ShowBox(MSG_ERROR_IN_FUNCTION, 0x1234, nullptr);
  EXPECT_EQ(Utf8(shown.text), "Error 0x1234 in function ");
}

// The window station as the server asks about it, steered by the test, and what reaches the debugger.
struct Station {
  BOOL answers = TRUE;  // whether GetUserObjectInformationW succeeds
  DWORD flags = 0;
  int asked = 0;
} g_station;
std::vector<std::wstring> g_debugTexts;

BOOL WINAPI ScriptedObjectInformation(HANDLE, int index, void* info, DWORD length, DWORD* needed) {
  ++g_station.asked;
  // Answers only the question about the station's flags with enough room for them; anything else
  // fails, so a wrong question would make the visible cases miss their box.
  if (!g_station.answers || index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  USEROBJECTFLAGS flags = {};
  flags.dwFlags = g_station.flags;
  memcpy(info, &flags, sizeof(flags));
  if (needed != nullptr) *needed = sizeof(flags);
  return TRUE;
}

// Copies the text, since the pointer need not stay valid after the call.
void WINAPI CatchDebugText(LPCWSTR text) { g_debugTexts.push_back(text); }

TEST(ReportError, OnlyAVisibleWindowStationGetsABoxElsewhereTheDebuggerGetsTheText) {
  ThreadLanguage scope(testsupport::kEnglish);
  struct Case {
    const char* station;
    BOOL answers;
    DWORD flags;
    bool box;
  } cases[] = {
      {"visible", TRUE, WSF_VISIBLE, true},
      {"visible with other bits", TRUE, WSF_VISIBLE | 0x100, true},
      {"not visible (a service's station)", TRUE, 0, false},
      {"other bits only", TRUE, 0x100, false},
      {"the question fails", FALSE, WSF_VISIBLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    ImportPatch asking("user32.dll", "GetUserObjectInformationW", reinterpret_cast<void*>(&ScriptedObjectInformation));
    ImportPatch debugging("kernel32.dll", "OutputDebugStringW", reinterpret_cast<void*>(&CatchDebugText));
    ASSERT_TRUE(asking.active());
    ASSERT_TRUE(debugging.active());
    g_station = Station();
    g_station.answers = c.answers;
    g_station.flags = c.flags;
    g_debugTexts.clear();
    Shown shown = ShowBox(MSG_ERROR_IN_FUNCTION, DISP_E_TYPEMISMATCH, L"Callback");
    EXPECT_EQ(g_station.asked, 1);
    if (c.box) {
      EXPECT_EQ(shown.calls, 1);
      EXPECT_EQ(Utf8(shown.text), "Error 0x80020005 in function Callback");
      EXPECT_TRUE(g_debugTexts.empty());
    } else {
      EXPECT_EQ(shown.calls, 0);
      ASSERT_EQ(g_debugTexts.size(), 1u);
      EXPECT_EQ(Utf8(g_debugTexts[0]), "Error 0x80020005 in function Callback");
    }
  }
}

TEST(ReportError, WithAnExceptionRecordTheStationIsNotAsked) {
  ImportPatch asking("user32.dll", "GetUserObjectInformationW", reinterpret_cast<void*>(&ScriptedObjectInformation));
  ASSERT_TRUE(asking.active());
  g_station = Station();
  EXCEPINFO info = {};
  ReportError(MSG_INVALID_ARGUMENT, E_INVALIDARG, &info, nullptr);
  // The record takes the whole report, so there is no box to decide on and no reason to ask about
  // the station.
  EXPECT_EQ(g_station.asked, 0);
  EXPECT_EQ(info.wCode, MSG_INVALID_ARGUMENT);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

}  // namespace
