// What every COM test needs: the built DLL loaded by path, objects made through its class factory,
// and members called by name through IDispatch, exactly as a script host does.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdint.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace comtest {

// {5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}
constexpr CLSID kClassId = {0x5D1C7A3E, 0x0B94, 0x4F62, {0x8E, 0x17, 0x2C, 0x6A, 0x9F, 0x0B, 0x4D, 0x83}};

// Path of a file that sits beside the test program (the build's bin directory).
std::wstring BesideProgram(const wchar_t* fileName);
// The server of the test program's own bitness.
constexpr const wchar_t* kServerFileName = sizeof(void*) == 8 ? L"halbgate.dll" : L"halbgate32.dll";
// halbgate.dll, loaded once by path.
HMODULE ServerModule();
// The DLL's DllGetClassObject / DllCanUnloadNow.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT CanUnloadNow();
// A new object through the class factory, as IDispatch; fails the current test when it cannot.
IDispatch* CreateObject();

// Owns a VARIANT and clears it at the end.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  ~Var() { VariantClear(&v); }
};

// VARIANT makers (the caller owns strings made by Str).
VARIANT I4(int32_t value);
VARIANT I8(int64_t value);
VARIANT UI8(uint64_t value);
VARIANT R8(double value);
VARIANT Str(const wchar_t* text);   // a new BSTR
VARIANT Null();
VARIANT Empty();
VARIANT Ref(VARIANT* target);       // VT_BYREF | VT_VARIANT, as script engines pass variables
VARIANT Ptr(const void* address);   // an address as VT_UI8
VARIANT Dispatch(IDispatch* object);

// The outcome of one call through IDispatch.
struct CallOutcome {
  HRESULT hr = S_OK;
  VARIANT result;
  EXCEPINFO excep;
  CallOutcome();
  ~CallOutcome();
  CallOutcome(CallOutcome&& other);
  CallOutcome(const CallOutcome&) = delete;
  std::wstring Description() const;  // bstrDescription, or empty
  // The result as a 64-bit integer (VT_I4, VT_I8, VT_UI8, VT_R8 whole numbers).
  int64_t Int() const;
  double Double() const;
  std::wstring Text() const;
};

DISPID DispIdOf(IDispatch* object, const wchar_t* name);
// Calls a member by name; args are in script order (first argument first). The VARIANTs are
// owned by the caller. withExcepInfo false passes no EXCEPINFO, wantResult false no result.
CallOutcome Call(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args = {},
                 bool withExcepInfo = true, bool wantResult = true);
CallOutcome CallId(IDispatch* object, DISPID id, std::vector<VARIANT> args = {}, bool withExcepInfo = true,
                   bool wantResult = true);
// Clears a vector of argument VARIANTs made by the makers above.
void ClearAll(std::vector<VARIANT>& args);

// Registers fixture function `function` of halbgate_fixture.dll under `name`; returns the record address.
uint64_t RegisterFixture(IDispatch* object, const wchar_t* function, const wchar_t* name,
                         std::initializer_list<const wchar_t*> signature);

}  // namespace comtest
