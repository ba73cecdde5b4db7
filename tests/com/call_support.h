// Helpers of the call-path tests: registering fixture functions by address, raw Invoke calls with
// caller-chosen result and EXCEPINFO, and a measure of the process's committed memory.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "fixtures/fixture_records.h"

namespace calltest {

// Registers the native function at address as member name through RegisterAddr; returns its dispId.
inline DISPID RegisterAt(IDispatch* object, const void* address, const wchar_t* name,
                         std::initializer_list<const wchar_t*> signature) {
  std::vector<VARIANT> args = {comtest::Ptr(address), comtest::Str(name)};
  for (const wchar_t* text : signature) args.push_back(comtest::Str(text));
  comtest::CallOutcome outcome = comtest::Call(object, L"RegisterAddr", args);
  comtest::ClearAll(args);
  EXPECT_EQ(outcome.hr, S_OK) << "RegisterAddr failed, wCode " << outcome.excep.wCode;
  return outcome.hr == S_OK ? comtest::DispIdOf(object, name) : DISPID_UNKNOWN;
}

// Registers an export of halbgate_fixture.dll under its own name.
inline DISPID RegisterFixtureExport(IDispatch* object, const char* function,
                                    std::initializer_list<const wchar_t*> signature, const wchar_t* name = nullptr) {
  void* address = fixture::Export(function);
  EXPECT_NE(address, nullptr) << function;
  std::wstring member = name != nullptr ? std::wstring(name) : std::wstring(function, function + strlen(function));
  return RegisterAt(object, address, member.c_str(), signature);
}

// Invoke exactly as given: arguments in script order, the result and EXCEPINFO pointers as passed.
inline HRESULT RawInvoke(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                         EXCEPINFO* excep, REFIID riid = IID_NULL) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(id, riid, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result, excep, nullptr);
}

inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// An EXCEPINFO that Invoke has not touched: all zero.
inline bool Untouched(const EXCEPINFO& excep) {
  EXCEPINFO zero = {};
  return memcmp(&excep, &zero, sizeof zero) == 0;
}

// Committed private memory of this process, in bytes, summed over its address space.
inline size_t PrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const uint8_t* address = nullptr; VirtualQuery(address, &info, sizeof info) == sizeof info;
       address = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
  }
  return total;
}

// The system's own description of code (what LastError must give for selector 1), or empty.
inline std::wstring SystemText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  return result;
}

}  // namespace calltest
