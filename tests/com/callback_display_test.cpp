// The message box of a failing callback, read and closed by a watcher thread (runs under Xvfb).
// Every callback failure shows a box, so all of them are tested here, where a box gets closed.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/callback_support.h"
#include "com/message_box_watcher.h"

using namespace comtest;

namespace {

struct BoxCase {
  const wchar_t* result;   // the callback's result string
  VARIANT answer;          // what the script function returns
  HRESULT status;          // what its Invoke returns
  const wchar_t* text;     // the box's text
};

}  // namespace

TEST(CallbackDisplay, FailuresAreShownInABoxAndGiveZero) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  BoxCase cases[] = {
      {L"r=l", I4(1), DISP_E_EXCEPTION, L"Error 0x80020009 in function Callback"},
      {L"r=l", Empty(), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=t", I4(70000), S_OK, L"Value returned by the callback function is out of range for the specified type"},
      // A text that is no number cannot be coerced into a 64-bit letter either.
      {L"r=q", Str(L"12a"), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=d", Str(L"1"), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=l", R8(1e20), S_OK, L"Value returned by the callback function is out of range for the specified type"},
  };
  for (BoxCase& c : cases) {
    RecordingFunction function;
    function.Answer(c.answer, c.status);
    auto thunk = RegisterThunk<intptr_t (WINAPI*)(int32_t)>(object, &function, L"i=l", c.result);
    ASSERT_NE(thunk, nullptr);
    MessageBoxWatcher watcher;
    EXPECT_EQ(thunk(5), 0) << "the native caller receives 0";
    // Each text ends by naming the callback: its address and its letters.
    EXPECT_EQ(watcher.Wait(), c.text + CallbackNamed(reinterpret_cast<const void*>(thunk), L"i=l"));
    EXPECT_EQ(function.Calls().size(), 1u);
  }
  object->Release();
}

// The script function's own account of its failure (a "throw" fills the EXCEPINFO) is shown, also
// when the host fills it in only when asked; long ones are cut.
TEST(CallbackDisplay, TheScriptsOwnDescriptionIsShown) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  const std::wstring longText(300, L'w');
  struct DescribedCase {
    const wchar_t* raised;
    bool deferred;
    std::wstring shown;
  } cases[] = {
      {L"my callback failed on 37", false, L": my callback failed on 37"},
      {L"", true, std::wstring(L": ") + RecordingFunction::kDeferredDescription},
      {L"", false, L""},  // an empty description adds nothing
      {longText.c_str(), false, L": " + std::wstring(33, L'w') + L"\u2026" + std::wstring(66, L'w')},
  };
  for (const DescribedCase& c : cases) {
    RecordingFunction function;
    function.Answer(I4(1), DISP_E_EXCEPTION);
    function.Raise(c.raised, c.deferred);
    auto thunk = RegisterThunk<intptr_t (WINAPI*)(int32_t, int32_t)>(object, &function, L"i=lp", L"r=l");
    ASSERT_NE(thunk, nullptr);
    MessageBoxWatcher watcher;
    EXPECT_EQ(thunk(37, 2), 0);
    EXPECT_EQ(watcher.Wait(),
              L"Error 0x80020009 in function Callback" + c.shown + CallbackNamed(reinterpret_cast<const void*>(thunk), L"i=lp"));
  }
  object->Release();
}

TEST(CallbackDisplay, FailedLookupShowsItsStatus) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RecordingFunction function(RecordingFunction::Lookup::Failing);
  auto thunk = RegisterThunk<intptr_t (WINAPI*)()>(object, &function, L"r=l");
  ASSERT_NE(thunk, nullptr);
  MessageBoxWatcher watcher;
  EXPECT_EQ(thunk(), 0);
  EXPECT_EQ(watcher.Wait(), L"Error 0x80004005 in function Callback" + CallbackNamed(reinterpret_cast<const void*>(thunk), L"i="));
  EXPECT_TRUE(function.Calls().empty());
  object->Release();
}

namespace {

// A child program started under this test as its debugger: what it sends to OutputDebugString
// and its exit code, or nothing of the exit when it did not end within the limit.
struct DebuggedRun {
  std::vector<std::wstring> debugTexts;
  bool ended = false;
  DWORD exitCode = 0;
};

std::wstring ReadDebugText(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::vector<char> bytes(static_cast<size_t>(info.nDebugStringLength) * unit + sizeof(wchar_t), 0);
  SIZE_T read = 0;
  ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size() - sizeof(wchar_t), &read);
  if (info.fUnicode) return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()));
  std::string narrow(bytes.data());
  return std::wstring(narrow.begin(), narrow.end());  // the texts of this test are ASCII
}

DebuggedRun RunDebugged(const std::wstring& program, DWORD limitMs) {
  DebuggedRun run;
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup = {sizeof(startup)};
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &child)) {
    ADD_FAILURE() << "the helper did not start, error " << GetLastError();
    return run;
  }
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  while (!run.ended && GetTickCount64() < deadline) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 500)) continue;
    DWORD continueStatus = DBG_CONTINUE;
    if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
      run.debugTexts.push_back(ReadDebugText(child.hProcess, event.u.DebugString));
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      continueStatus = DBG_EXCEPTION_NOT_HANDLED;
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      run.ended = true;
      run.exitCode = event.u.ExitProcess.dwExitCode;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
  }
  if (!run.ended) {
    TerminateProcess(child.hProcess, 99);
    DebugActiveProcessStop(child.dwProcessId);
    WaitForSingleObject(child.hProcess, 10000);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return run;
}

}  // namespace

// Where the process's window station is not visible (a service, a task run while nobody is logged
// on), nobody could close a box: the text goes to the debugger and the native caller gets its 0 at
// once. This runs with a display, where a box shown anyway would keep the helper waiting.
TEST(CallbackDisplay, HiddenWindowStationSendsTheTextToTheDebuggerInsteadOfABox) {
  DebuggedRun run = RunDebugged(BesideProgram(L"halbgate_hidden_station_helper.exe"), 60000);
  ASSERT_TRUE(run.ended) << "the failing callback did not return: a box waits on the hidden station";
  EXPECT_EQ(run.exitCode, 0u) << "0: the native caller received 0; 1: another value; 2 to 4: setup";
  ASSERT_EQ(run.debugTexts.size(), 2u);
  const std::wstring announced = run.debugTexts[0];
  ASSERT_EQ(announced.compare(0, 6, L"thunk "), 0) << "the helper names its callback first";
  const void* thunk = reinterpret_cast<const void*>(static_cast<uintptr_t>(std::stoull(announced.substr(6), nullptr, 16)));
  EXPECT_EQ(run.debugTexts[1], L"Error 0x80020005 in function Callback" + CallbackNamed(thunk, L"i=l"));
}
