// Registering a C++ script function as a callback and reading what the server wrote.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "com/com_client.h"
#include "com/recording_function.h"

namespace comtest {

// An object of the server for one test, released at its end (or earlier, by ReleaseNow).
struct ObjectHolder {
  IDispatch* object = CreateObject();
  ~ObjectHolder() {
    if (object != nullptr) object->Release();
  }
  void ReleaseNow() {
    object->Release();
    object = nullptr;
  }
};

// RegisterCallback(function, s1, s2) with the strings given (null: left out).
inline CallOutcome RegisterCallbackCall(IDispatch* object, IUnknown* function, const wchar_t* first = nullptr,
                                        const wchar_t* second = nullptr, const wchar_t* third = nullptr) {
  VARIANT f;
  VariantInit(&f);
  f.vt = VT_UNKNOWN;
  f.punkVal = function;
  std::vector<VARIANT> args = {f};
  if (first != nullptr) args.push_back(Str(first));
  if (second != nullptr) args.push_back(Str(second));
  if (third != nullptr) args.push_back(Str(third));
  CallOutcome outcome = Call(object, L"RegisterCallback", args);
  for (size_t i = 1; i < args.size(); ++i) VariantClear(&args[i]);
  return outcome;
}

// The object's thread blocked inside a native call, as a script waiting in a registered function:
// body runs inside a function of this program registered through RegisterAddr, so that callbacks
// arriving on other threads get the thread's turn meanwhile. False when the call failed.
inline void WINAPI RunInsideNativeCall(const std::function<void()>* body) { (*body)(); }
inline bool WhileInsideNativeCall(IDispatch* object, const std::function<void()>& body) {
  std::vector<VARIANT> registration = {Ptr(reinterpret_cast<const void*>(&RunInsideNativeCall)), Str(L"RunInside"),
                                       Str(L"i=p")};
  CallOutcome registered = Call(object, L"RegisterAddr", registration);
  for (size_t i = 1; i < registration.size(); ++i) VariantClear(&registration[i]);
  if (registered.hr != S_OK) return false;
  return Call(object, L"RunInside", {Ptr(&body)}).hr == S_OK;
}

// The thunk address, typed as the native function pointer the test calls.
template <typename Function>
Function RegisterThunk(IDispatch* object, RecordingFunction* function, const wchar_t* first = nullptr,
                       const wchar_t* second = nullptr, const wchar_t* third = nullptr) {
  CallOutcome outcome = RegisterCallbackCall(object, function, first, second, third);
  EXPECT_EQ(outcome.hr, S_OK) << "RegisterCallback failed, wCode " << outcome.excep.wCode;
  if (outcome.hr != S_OK) return nullptr;
  return reinterpret_cast<Function>(static_cast<uintptr_t>(outcome.Int()));
}

// How the text of a failing callback names it: its thunk's address, upper-case hexadecimal as wide
// as a pointer, and its parameter letters.
inline std::wstring CallbackNamed(const void* thunk, const wchar_t* letters, bool russian = false) {
  std::wstring digits;
  const uintptr_t address = reinterpret_cast<uintptr_t>(thunk);
  for (int shift = static_cast<int>(sizeof(void*)) * 8 - 4; shift >= 0; shift -= 4) {
    digits += L"0123456789ABCDEF"[(address >> shift) & 0xF];
  }
  return std::wstring(russian ? L" (callback-функция 0x" : L" (callback 0x") + digits + L", \"" + letters + L"\")";
}

inline std::wstring TextOf(const VARIANT& v) {
  return V_VT(&v) == VT_BSTR && V_BSTR(&v) != nullptr ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)))
                                                      : std::wstring();
}

}  // namespace comtest
