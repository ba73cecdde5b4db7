// A private copy of halbgate.dll loaded under its own name: a module of its own, with fresh
// module state (counters at 0, registry root of the whole machine), whatever other tests did.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <string>
#include "com/com_client.h"

namespace comtest {

class ServerCopy {
 public:
  explicit ServerCopy(const wchar_t* tag) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"halbgate-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    if (!CopyFileW(BesideProgram(kServerFileName).c_str(), path_.c_str(), FALSE)) return;
    module_ = LoadLibraryW(path_.c_str());
  }
  ~ServerCopy() {
    if (module_ != nullptr) FreeLibrary(module_);
    DeleteFileW(path_.c_str());
  }
  ServerCopy(const ServerCopy&) = delete;
  ServerCopy& operator=(const ServerCopy&) = delete;

  HMODULE module() const { return module_; }
  const std::wstring& path() const { return path_; }
  template <typename F>
  F Export(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HRESULT CanUnloadNow() const { return Export<HRESULT(WINAPI*)()>("DllCanUnloadNow")(); }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    return Export<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid, iid, out);
  }
  HRESULT RegisterServer() const { return Export<HRESULT(WINAPI*)()>("DllRegisterServer")(); }
  HRESULT UnregisterServer() const { return Export<HRESULT(WINAPI*)()>("DllUnregisterServer")(); }
  HRESULT Install(BOOL install, const wchar_t* line) const {
    return Export<HRESULT(WINAPI*)(BOOL, LPCWSTR)>("DllInstall")(install, line);
  }

 private:
  std::wstring path_;
  HMODULE module_ = nullptr;
};

}  // namespace comtest
