#include "object/error_reporting.h"
#include <shlwapi.h>
#include <stdarg.h>
#include "module/module_state.h"
#include "native_arch.h"
#include "resources/message_ids.h"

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

// An address in upper-case hexadecimal, as wide as the build's pointers.
void FormatAddress(uintptr_t address, wchar_t (&digits)[17]) {
  constexpr unsigned kDigits = kPointerBits / 4;
  for (unsigned i = 0; i < kDigits; ++i) {
    digits[kDigits - 1 - i] = L"0123456789ABCDEF"[(address >> (4 * i)) & 0xF];
  }
  digits[kDigits] = 0;
}

}  // namespace

void ReportFormatted(uint16_t messageId, EXCEPINFO* excepInfo, ...) {
  wchar_t format[88];
  LoadMessage(messageId, format);
  // An argument such as a member's name has no bound of its own: the text is cut to the buffer.
  wchar_t text[512];
  va_list arguments;
  va_start(arguments, excepInfo);
  wvnsprintfW(text, 512, format, arguments);
  va_end(arguments);
  text[511] = 0;
  excepInfo->wCode = messageId;
  excepInfo->bstrDescription = SysAllocString(text);
  excepInfo->bstrSource = SysAllocString(kProgId);
}

void ReportFault(const NativeFault& fault, const wchar_t* where, EXCEPINFO* excepInfo) {
  wchar_t nameFormat[88];
  LoadMessage(FaultNameId(fault), nameFormat);
  wchar_t target[17];
  FormatAddress(fault.target, target);
  wchar_t name[88];
  wnsprintfW(name, 88, nameFormat, target);
  name[87] = 0;
  ReportFormatted(MSG_NATIVE_EXCEPTION, excepInfo, static_cast<unsigned>(fault.code), name,
                  where != nullptr ? where : L"");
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
  if (WindowStationVisible()) {
    MessageBoxW(nullptr, formatted, kProgId, MB_OK | MB_ICONERROR);
  } else {
    OutputDebugStringW(formatted);
  }
}
