// The benchmark's own COM server: serves MinimalDispatch under the ProgID "HalbgateBench.Minimal"
// for the script loops, and exports the native functions that the benchmarks register.
#include <windows.h>
#include <olectl.h>
#include <new>
#include "minimal_object.h"

namespace {

// The DLL's own module handle, set on process attach; DllRegisterServer needs it to find this
// file's path rather than the host program's.
HMODULE g_self = nullptr;
volatile LONG g_serverLocks = 0;

class MinimalFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      // No AddRef here: the factory is static and its count is a fixed number.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object: its count never ends it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The object has no support for an outer unknown, so aggregation is refused.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) bench::MinimalDispatch();
    if (object == nullptr) return E_OUTOFMEMORY;
    // The object starts with a count of 1. A successful query raises it to 2 and the Release below
    // leaves the caller's single reference; after a failed query that same Release destroys the
    // object.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) InterlockedIncrement(&g_serverLocks);
    else InterlockedDecrement(&g_serverLocks);
    return S_OK;
  }
};

MinimalFactory g_factory;

// The text form of bench::kMinimalClassId, repeated in the two key paths below. All of them must
// change together, since DllGetClassObject compares against the binary form.
const wchar_t kClassIdText[] = L"{8C3F2A61-4D7E-4B19-A5C2-7E0D9B1F3A54}";
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{8C3F2A61-4D7E-4B19-A5C2-7E0D9B1F3A54}";
const wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{8C3F2A61-4D7E-4B19-A5C2-7E0D9B1F3A54}\\InprocServer32";
const wchar_t kProgIdKey[] = L"Software\\Classes\\HalbgateBench.Minimal";
const wchar_t kProgIdClassKey[] = L"Software\\Classes\\HalbgateBench.Minimal\\CLSID";

// A null name writes the key's default value. Missing parent keys are created along the way, and
// writing under HKEY_LOCAL_MACHINE normally needs elevated rights.
bool SetKeyText(const wchar_t* path, const wchar_t* name, const wchar_t* text) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // REG_SZ data is sized in bytes with its terminator: "Both" takes (4 + 1) * 2 = 10.
  DWORD bytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t));
  bool ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    // Nothing here is kept per thread, so the thread attach and detach notifications are turned
    // off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The server knows a single class; for it, the factory's QueryInterface decides which interfaces
  // are given out.
  if (!IsEqualGUID(clsid, bench::kMinimalClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// Objects do not count themselves; the server simply stays loaded for its host's lifetime.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
  // A length of MAX_PATH means the path was truncated, and registering it would point COM at a
  // wrong file.
  if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
  // The chain stops at the first failed write and leaves the earlier values in place. "Both" lets
  // single-threaded and multithreaded apartments create the object directly, without a proxy.
  bool ok = SetKeyText(kServerKey, nullptr, path) && SetKeyText(kServerKey, L"ThreadingModel", L"Both") &&
            SetKeyText(kClassKey, nullptr, L"Benchmark minimal dispatch object") &&
            SetKeyText(kProgIdClassKey, nullptr, kClassIdText);
  return ok ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  // Deletes the subkeys as well, InprocServer32 among them. The results are ignored, so
  // unregistering a server that was not registered still succeeds.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProgIdKey);
  return S_OK;
}

// Native functions registered by the benchmarks.
extern "C" int Constant() { return 42; }
extern "C" int Add4(int a, int b, int c, int d) { return a + b + c + d; }
// Reads the first byte of each string, so both pointers must be valid: (1, "A", "B", 2) gives 1 +
// 65 + 66 + 2 = 134. The unsigned cast keeps bytes above 127 positive.
extern "C" int AddStrings(int a, const char* b, const char* c, int d) {
  return a + static_cast<unsigned char>(b[0]) + static_cast<unsigned char>(c[0]) + d;
}
// The sum goes out both ways, through d and as the return value, so (1, 2, 3, d) yields 6 in each;
// d must not be null.
extern "C" int AddOutput(int a, int b, int c, int* d) {
  *d = a + b + c;
  return *d;
}
