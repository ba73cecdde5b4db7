#include "object/error_reporting.h"
#include <shlwapi.h>
#include "module/module_state.h"

const wchar_t kProgId[] = L"Halberdcallgate.2";

int LoadMessage(uint16_t messageId, wchar_t (&buffer)[88]) {
  int length = LoadStringW(g_module.moduleHandle, messageId, buffer, 88);
  if (length <= 0) buffer[0] = 0;
  return length;
}

namespace {

// Only a visible window station has a desktop that someone sees. Elsewhere (a service, a task that
// runs whether or not anyone is logged on) a box would wait for a click that never comes.
bool WindowStationVisible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void ReportError(uint16_t messageId, HRESULT hresult, EXCEPINFO* excepInfo, const wchar_t* detail) {
  wchar_t text[88];
  LoadMessage(messageId, text);
  if (excepInfo != nullptr) {
    excepInfo->wCode = messageId;
    excepInfo->bstrDescription = SysAllocString(text);
    excepInfo->bstrSource = SysAllocString(kProgId);
    return;
  }
  // Bounded formatting: the result is cut to the 88-unit buffer, never written past it.
  wchar_t formatted[88];
  formatted[0] = 0;
  wnsprintfW(formatted, 88, text, static_cast<unsigned>(hresult), detail != nullptr ? detail : L"");
  formatted[87] = 0;
  if (WindowStationVisible()) {
    MessageBoxW(nullptr, formatted, kProgId, MB_OK | MB_ICONERROR);
  } else {
    OutputDebugStringW(formatted);
  }
}
