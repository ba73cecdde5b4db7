#include "object/error_reporting.h"
#include <shlwapi.h>
#include "module/module_state.h"

const wchar_t kProgId[] = L"Halberdcallgate.2";

int LoadMessage(uint16_t messageId, wchar_t (&buffer)[88]) {
  int length = LoadStringW(g_module.moduleHandle, messageId, buffer, 88);
  if (length <= 0) buffer[0] = 0;
  return length;
}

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
  MessageBoxW(nullptr, formatted, kProgId, MB_OK | MB_ICONERROR);
}
