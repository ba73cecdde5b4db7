// Loads the server of its own bitness (halbgate.dll or halbgate32.dll) from beside this program
// and calls its registration exports, inside the registry sandbox named on the command line, so
// that tests can give it a command line of their choice.
// Usage: halbgate_register_helper BASE STEPS [anything...]
// STEPS is a word of the letters i (DllInstall), r (DllRegisterServer), u (DllUnregisterServer).
// The exit code is the first failing HRESULT, else S_OK; 0x7F000001 for a sandbox or load problem.
#include <windows.h>
#include <string>
#include "com/registry_sandbox.h"

int main(int argc, char** argv) {
  if (argc < 3) return 0x7F000001;
  std::string base(argv[1]);
  comtest::RegistrySandbox sandbox(std::wstring(base.begin(), base.end()), false);
  if (!sandbox.active()) return 0x7F000001;
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path, length);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + (sizeof(void*) == 8 ? L"halbgate.dll" : L"halbgate32.dll");
  HMODULE server = LoadLibraryW(dll.c_str());
  if (server == nullptr) return 0x7F000001;
  using Plain = HRESULT(WINAPI*)();
  using Install = HRESULT(WINAPI*)(BOOL, LPCWSTR);
  for (const char* step = argv[2]; *step != 0; ++step) {
    HRESULT hr = E_UNEXPECTED;
    if (*step == 'i') {
      hr = reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(server, "DllInstall")))(TRUE, L"");
    } else if (*step == 'r') {
      hr = reinterpret_cast<Plain>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")))();
    } else if (*step == 'u') {
      hr = reinterpret_cast<Plain>(reinterpret_cast<void*>(GetProcAddress(server, "DllUnregisterServer")))();
    }
    if (hr != S_OK) return hr;
  }
  return S_OK;
}
