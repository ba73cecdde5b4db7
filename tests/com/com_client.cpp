/*
 * Drives the server DLL from a C++ test the way a script host would. The DLL is loaded on first
 * use, its class factory yields an IDispatch object, and members are then looked up by name and
 * invoked with VARIANT arguments. Argument VARIANTs stay with the caller, who clears them after
 * the call, while a CallOutcome owns the result and exception strings of its call. Most problems
 * are reported as non-fatal test failures, so helpers go on and return a null, zero or empty
 * value.
 */
#include "com/com_client.h"
#include <gtest/gtest.h>
#include <objbase.h>

namespace comtest {

std::wstring BesideProgram(const wchar_t* fileName) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  // Keeps the trailing backslash: "C:\bin\tests.exe" becomes "C:\bin\". Without a backslash, npos
  // + 1 wraps to 0 and the bare file name remains.
  result.resize(result.find_last_of(L'\\') + 1);
  return result + fileName;
}

HMODULE ServerModule() {
  // The static is initialized once, so later calls return the same handle, and a failed load is
  // remembered too.
  static HMODULE module = LoadLibraryW(BesideProgram(kServerFileName).c_str());
  return module;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  auto function = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(ServerModule(), "DllGetClassObject")));
  return function(clsid, iid, out);
}

HRESULT CanUnloadNow() {
  auto function =
      reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(ServerModule(), "DllCanUnloadNow")));
  return function();
}

IDispatch* CreateObject() {
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  EXPECT_EQ(hr, S_OK);
  if (factory == nullptr) return nullptr;
  IDispatch* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  // The factory is released whether or not creation worked; the reference to the object goes to
  // the caller.
  factory->Release();
  EXPECT_EQ(hr, S_OK);
  return object;
}

VARIANT I4(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT I8(int64_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I8;
  v.llVal = value;
  return v;
}
VARIANT UI8(uint64_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = value;
  return v;
}
VARIANT R8(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}
VARIANT Str(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // A null text gives a VT_BSTR holding a null pointer, which Automation treats as an empty
  // string.
  v.bstrVal = text != nullptr ? SysAllocString(text) : nullptr;
  return v;
}
VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}
VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}
// Borrows target, which must outlive the call; clearing the reference leaves the target alone.
VARIANT Ref(VARIANT* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = target;
  return v;
}
VARIANT Ptr(const void* address) { return UI8(reinterpret_cast<uint64_t>(address)); }
// Takes no reference. A caller who later clears this VARIANT must call AddRef first, since
// VariantClear releases the object.
VARIANT Dispatch(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

CallOutcome::CallOutcome() {
  // The destructor clears both members even if no call was made, so they must start out valid.
  VariantInit(&result);
  ZeroMemory(&excep, sizeof excep);
}
CallOutcome::~CallOutcome() {
  VariantClear(&result);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
}
CallOutcome::CallOutcome(CallOutcome&& other) : hr(other.hr), result(other.result), excep(other.excep) {
  // The copies above are bitwise; without blanking the source, both destructors would free the
  // same strings or object.
  VariantInit(&other.result);
  ZeroMemory(&other.excep, sizeof other.excep);
}
std::wstring CallOutcome::Description() const {
  return excep.bstrDescription != nullptr ? std::wstring(excep.bstrDescription) : std::wstring();
}
int64_t CallOutcome::Int() const {
  switch (result.vt) {
    case VT_I4: return result.lVal;
    case VT_I8: return result.llVal;
    // An address with the top bit set comes out negative, but casting it back to unsigned restores
    // it.
    case VT_UI8: return static_cast<int64_t>(result.ullVal);
    case VT_R8: return static_cast<int64_t>(result.dblVal);
    default: ADD_FAILURE() << "result type " << result.vt << " is no integer"; return 0;
  }
}
double CallOutcome::Double() const {
  if (result.vt == VT_R8) return result.dblVal;
  if (result.vt == VT_I4) return result.lVal;
  ADD_FAILURE() << "result type " << result.vt << " is no number";
  return 0;
}
std::wstring CallOutcome::Text() const {
  if (result.vt != VT_BSTR) {
    ADD_FAILURE() << "result type " << result.vt << " is no string";
    return std::wstring();
  }
  // Uses the stored length, so embedded null characters survive.
  return result.bstrVal != nullptr ? std::wstring(result.bstrVal, SysStringLen(result.bstrVal)) : std::wstring();
}

DISPID DispIdOf(IDispatch* object, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  // The status is dropped; callers recognize a failed lookup by DISPID_UNKNOWN.
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

CallOutcome CallId(IDispatch* object, DISPID id, std::vector<VARIANT> args, bool withExcepInfo, bool wantResult) {
  CallOutcome outcome;
  // Invoke expects the last argument first, so (1, 2, 3) is passed as {3, 2, 1}. These are bitwise
  // copies that own nothing and must not be cleared.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  outcome.hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                              wantResult ? &outcome.result : nullptr, withExcepInfo ? &outcome.excep : nullptr,
                              nullptr);
  return outcome;
}

CallOutcome Call(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args, bool withExcepInfo,
                 bool wantResult) {
  DISPID id = DispIdOf(object, name);
  // Not fatal: the call below is still made with the unknown id.
  EXPECT_NE(id, DISPID_UNKNOWN) << "no member named " << std::string(name, name + wcslen(name));
  return CallId(object, id, std::move(args), withExcepInfo, wantResult);
}

void ClearAll(std::vector<VARIANT>& args) {
  for (VARIANT& v : args) VariantClear(&v);
}

uint64_t RegisterFixture(IDispatch* object, const wchar_t* function, const wchar_t* name,
                         std::initializer_list<const wchar_t*> signature) {
  std::wstring library = BesideProgram(L"halbgate_fixture.dll") + L":" + function;
  std::vector<VARIANT> args = {Str(library.c_str()), Str(name)};
  for (const wchar_t* text : signature) args.push_back(Str(text));
  CallOutcome outcome = Call(object, L"Register", args);
  // The strings have to live until Register has returned.
  ClearAll(args);
  EXPECT_EQ(outcome.hr, S_OK) << "Register failed: " << std::string(outcome.Description().begin(), outcome.Description().end());
  return outcome.hr == S_OK ? static_cast<uint64_t>(outcome.Int()) : 0;
}

}  // namespace comtest
