#include "dispatch_client.h"
#include <objbase.h>
#include "harness.h"

namespace bench {

namespace {
// {5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}
constexpr CLSID kBridgeClassId = {0x5D1C7A3E, 0x0B94, 0x4F62, {0x8E, 0x17, 0x2C, 0x6A, 0x9F, 0x0B, 0x4D, 0x83}};
}  // namespace

std::wstring BesideProgram(const wchar_t* fileName) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  // Keeps the trailing backslash: "C:\b\x.exe" is cut to "C:\b\". Without any backslash npos + 1
  // wraps to 0 and the bare file name remains.
  result.resize(result.find_last_of(L'\\') + 1);
  return result + fileName;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so the size excludes a terminator and fits the string
  // exactly.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

IDispatch* CreateBridge(std::string* why) {
  // Loaded on the first call and not freed here, so the code behind the objects stays mapped. A
  // failed load is remembered too and is not retried.
  static HMODULE module = LoadLibraryW(BesideProgram(HALBGATE_SERVER_FILE).c_str());
  if (module == nullptr) {
    *why = "the server DLL was not loaded";
    return nullptr;
  }
  using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  // A missing export is given an error code so that it takes the same failure path as a refused
  // class.
  HRESULT hr = getClassObject != nullptr
                   ? getClassObject(kBridgeClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory))
                   : E_NOINTERFACE;
  if (FAILED(hr)) {
    *why = "DllGetClassObject failed: " + HexResult(hr);
    return nullptr;
  }
  IDispatch* object = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  // Released before the result is checked, so both outcomes give the factory back.
  factory->Release();
  if (FAILED(hr)) {
    *why = "CreateInstance failed: " + HexResult(hr);
    return nullptr;
  }
  return object;
}

VARIANT I4(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT Str(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}
VARIANT Ptr(const void* address) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI8;
  v.ullVal = reinterpret_cast<uintptr_t>(address);
  return v;
}
// Only borrows the target, which must stay alive and in place while the variant is in use.
VARIANT Ref(VARIANT* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = target;
  return v;
}

VARIANT Dispatch(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

// Script order (a, b, c) is stored as c, b, a. The params point into this vector, so it must not
// be resized afterwards, and copying the struct is deleted for the same reason.
ArgumentList::ArgumentList(std::vector<VARIANT> scriptOrder) : reversed(scriptOrder.rbegin(), scriptOrder.rend()) {
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
}
ArgumentList::~ArgumentList() = default;

HRESULT DispIdOf(IDispatch* object, const wchar_t* name, DISPID* id) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  return object->GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

HRESULT CallByName(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args, VARIANT* result,
                   std::string* note) {
  // Done before the name lookup, so the caller can clear the result even when the member is not
  // found.
  VariantInit(result);
  DISPID id;
  HRESULT hr = DispIdOf(object, name, &id);
  if (FAILED(hr)) {
    *note = Narrow(name) + " not found";
    return hr;
  }
  ArgumentList list(std::move(args));
  EXCEPINFO excep{};
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &list.params, result, &excep, nullptr);
  if (FAILED(hr)) {
    *note = Narrow(name);
    if (excep.bstrDescription != nullptr) *note += ": " + Narrow(excep.bstrDescription);
  }
  // The callee allocates these strings and the caller frees them; SysFreeString accepts null, so a
  // successful call needs no special path.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  return hr;
}

// Without exception info Invoke gets a null pointer and excep stays zeroed, so DescribeFailure
// leaves the note untouched. Otherwise the pointer refers to this object's own member, which is
// why an Invoker cannot be copied.
Invoker::Invoker(IDispatch* object_, DISPID id_, std::vector<VARIANT> scriptOrder, bool withExcepInfo)
    : object(object_), id(id_), args(std::move(scriptOrder)), excepInfo(withExcepInfo ? &excep : nullptr) {
  VariantInit(&result);
}
Invoker::~Invoker() { VariantClear(&result); }

void Invoker::DescribeFailure(std::string* note) {
  if (excep.bstrDescription != nullptr) *note = Narrow(excep.bstrDescription);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  // Zeroed so that a later failure cannot read or free the same strings twice.
  excep = EXCEPINFO{};
}

bool VariantToU64(const VARIANT& value, uint64_t* out) {
  switch (value.vt) {
    // Sign-extended first, so -1 becomes 0xFFFFFFFFFFFFFFFF, whereas VT_UI4 below is
    // zero-extended.
    case VT_I4: *out = static_cast<uint64_t>(static_cast<int64_t>(value.lVal)); return true;
    case VT_UI4: *out = value.ulVal; return true;
    case VT_I8: *out = static_cast<uint64_t>(value.llVal); return true;
    case VT_UI8: *out = value.ullVal; return true;
    case VT_R8: *out = static_cast<uint64_t>(value.dblVal); return true;
    default: return false;
  }
}

}  // namespace bench
