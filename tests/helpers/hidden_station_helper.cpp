// Moves itself to a window station of its own making, which no one can see, then makes a callback
// of the server of its own bitness (halbgate.dll or halbgate32.dll, from beside this program)
// fail. The failure must not wait for a message box there: the native call returns 0 at once.
// Before the call it sends "thunk " and the callback's address in hexadecimal to the debugger,
// so that the debugger can tell the failure's text names that callback.
// Exit code: 0 when it did, 1 when the call returned something else, 2 when the station could not
// be made or entered, 3 when the new station is visible after all, 4 when the server or the
// callback could not be set up.
#include <windows.h>
#include <oleauto.h>
#include <stdint.h>
#include <string>

namespace {

// {5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}
constexpr CLSID kClassId = {0x5D1C7A3E, 0x0B94, 0x4F62, {0x8E, 0x17, 0x2C, 0x6A, 0x9F, 0x0B, 0x4D, 0x83}};

// A script function that raises an error whenever it is called.
class FailingFunction : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_TYPEMISMATCH;
  }
};

bool StationVisible(HWINSTA station) {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  return GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

IDispatch* CreateServerObject() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, length);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + (sizeof(void*) == 8 ? L"halbgate.dll" : L"halbgate32.dll");
  HMODULE server = LoadLibraryW(dll.c_str());
  if (server == nullptr) return nullptr;
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (get == nullptr || get(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return nullptr;
  IDispatch* object = nullptr;
  HRESULT created = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  factory->Release();
  return created == S_OK ? object : nullptr;
}

// RegisterCallback(function, "i=l", "r=l"): the thunk's address, or 0.
uint64_t RegisterFailingCallback(IDispatch* object, IDispatch* function) {
  wchar_t name[] = L"RegisterCallback";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  if (object->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return 0;
  VARIANT args[3];  // last argument first
  for (VARIANT& arg : args) VariantInit(&arg);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(L"r=l");
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(L"i=l");
  args[2].vt = VT_DISPATCH;
  args[2].pdispVal = function;
  DISPPARAMS params = {args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  HRESULT invoked = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  SysFreeString(args[0].bstrVal);
  SysFreeString(args[1].bstrVal);
  if (invoked != S_OK || VariantChangeType(&result, &result, 0, VT_UI8) != S_OK) return 0;
  return result.ullVal;
}

}  // namespace

int main() {
  const std::wstring name = L"halbgate-hidden-" + std::to_wstring(GetCurrentProcessId());
  HWINSTA station = CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
  if (station == nullptr || !SetProcessWindowStation(station)) return 2;
  if (StationVisible(GetProcessWindowStation())) return 3;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  FailingFunction function;
  IDispatch* object = CreateServerObject();
  if (object == nullptr) return 4;
  uint64_t thunk = RegisterFailingCallback(object, &function);
  if (thunk == 0) return 4;
  wchar_t announced[40];
  wsprintfW(announced, L"thunk %X%08X", static_cast<unsigned>(thunk >> 32), static_cast<unsigned>(thunk));
  OutputDebugStringW(announced);
  // Called as the Windows callback it is ("i=l", "r=l": one 32-bit parameter and result, stdcall
  // in 32-bit code).
  int32_t answer = reinterpret_cast<int32_t(WINAPI*)(int32_t)>(static_cast<uintptr_t>(thunk))(5);
  object->Release();
  return answer == 0 ? 0 : 1;
}
