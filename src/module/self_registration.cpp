// The server's registry entries, written and removed as regsvr32 asks.
#include <windows.h>
#include <olectl.h>
#include <shlwapi.h>
#include "module/handles.h"
#include "module/module_state.h"
#include "native_arch.h"

namespace {

const char kClassKey[] = "Software\\Classes\\CLSID\\{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}";
const char kServerKey[] = "Software\\Classes\\CLSID\\{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}\\InProcServer32";
const char kProgIdKey[] = "Software\\Classes\\Halberdcallgate.2";
const char kProgIdClassKey[] = "Software\\Classes\\Halberdcallgate.2\\CLSID";
const char kIndependentKey[] = "Software\\Classes\\Halberdcallgate";
const char kIndependentClassKey[] = "Software\\Classes\\Halberdcallgate\\CLSID";
const char kClassIdText[] = "{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}";
constexpr REGSAM kKeyWrite = 0x20006;

// The install switch of regsvr32: " /i " or " /I " anywhere on the command line.
bool CommandLineAsksPerUser() {
  const char* line = GetCommandLineA();
  for (; line[0] && line[1] && line[2] && line[3]; ++line) {
    if (line[0] == ' ' && line[1] == '/' && (line[2] == 'i' || line[2] == 'I') && line[3] == ' ') return true;
  }
  return false;
}

bool CreateKey(const char* path, UniqueRegKey* key) {
  return RegCreateKeyExA(g_module.registryRoot, path, 0, nullptr, 0, kKeyWrite, nullptr, key->put(), nullptr) ==
         ERROR_SUCCESS;
}

// REG_SZ with its terminating NUL counted in the length.
bool SetText(HKEY key, const char* name, const char* text) {
  DWORD size = static_cast<DWORD>(lstrlenA(text)) + 1;
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) == ERROR_SUCCESS;
}

bool WriteClassId(const char* path) {
  UniqueRegKey key;
  return CreateKey(path, &key) && SetText(key.get(), nullptr, kClassIdText);
}

bool DeleteTree(const char* path) { return SHDeleteKeyA(g_module.registryRoot, path) == ERROR_SUCCESS; }

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  char path[260];
  DWORD length = GetModuleFileNameA(g_module.moduleHandle, path, sizeof path);
  if (length >= sizeof path) return E_OUTOFMEMORY;
  // No path at all would register a server that cannot be loaded.
  if (length == 0) return SELFREG_E_CLASS;
  if (CommandLineAsksPerUser()) g_module.registryRoot = HKEY_CURRENT_USER;

  UniqueRegKey server;
  if (!CreateKey(kServerKey, &server) || !SetText(server.get(), nullptr, path) ||
      !SetText(server.get(), "ThreadingModel", "Both")) {
    return SELFREG_E_CLASS;
  }
  server.reset();

  UniqueRegKey progId;
  // The marker is an empty string with its terminator: a REG_SZ of no bytes at all is no string,
  // and some registry tools fail on it. Either form of the other build's marker counts below.
  if (!CreateKey(kProgIdClassKey, &progId) || !SetText(progId.get(), nullptr, kClassIdText) ||
      !SetText(progId.get(), kOwnRegistrationMarker, "")) {
    return SELFREG_E_CLASS;
  }
  progId.reset();

  // An existing version-independent ProgID is left as it is, whichever class it names.
  UniqueRegKey existing;
  if (RegOpenKeyExA(g_module.registryRoot, kIndependentClassKey, 0, KEY_QUERY_VALUE, existing.put()) ==
      ERROR_SUCCESS) {
    return S_OK;
  }
  return WriteClassId(kIndependentClassKey) ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  if (!DeleteTree(kClassKey)) return SELFREG_E_CLASS;

  UniqueRegKey progId;
  if (RegOpenKeyExA(g_module.registryRoot, kProgIdClassKey, 0, KEY_ALL_ACCESS, progId.put()) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  LONG marker = RegQueryValueExA(progId.get(), kOtherRegistrationMarker, nullptr, nullptr, nullptr, nullptr);
  if (marker == ERROR_SUCCESS) {
    // The build of the other bitness is still registered: both ProgIDs stay for it.
    return RegDeleteValueA(progId.get(), kOwnRegistrationMarker) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
  }
  if (marker != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  progId.reset();
  if (!DeleteTree(kProgIdKey)) return SELFREG_E_CLASS;

  UniqueRegKey independent;
  if (RegOpenKeyExA(g_module.registryRoot, kIndependentClassKey, 0, KEY_QUERY_VALUE, independent.put()) !=
      ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  char value[39] = {};
  DWORD size = sizeof value;
  if (RegQueryValueExA(independent.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
      ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  independent.reset();
  // 39 bytes with no terminator hold one character more than a class identifier: another value.
  if (size == sizeof value && value[sizeof value - 1] != 0) return S_OK;
  value[sizeof value - 1] = 0;
  if (lstrcmpiA(value, kClassIdText) != 0) return S_OK;
  return DeleteTree(kIndependentKey) ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL, LPCWSTR) {
  g_module.registryRoot = HKEY_CURRENT_USER;
  return S_OK;
}
