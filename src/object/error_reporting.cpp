#include "object/error_reporting.h"
#include <shlwapi.h>
#include <stdarg.h>
#include "module/module_state.h"
#include "native_arch.h"
#include "object/call_scratch.h"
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

// A description is one line that EXCEPINFO and a message box show well.
constexpr size_t kDescriptionShown = 220;
// What a script passed is cut to this many units; its start and its end stay, so that a path
// keeps its file name and a function name its A or W.
constexpr size_t kNameShown = 40;
constexpr size_t kScriptTextShown = 100;
const wchar_t kEllipsis = L'\u2026';

struct CutName {
  wchar_t units[kScriptTextShown + 1];
};

inline bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A description is one line: a control character that the script passed shows as U+FFFD.
void CopyShown(wchar_t* target, const wchar_t* source, size_t units) {
  for (size_t i = 0; i < units; ++i) target[i] = source[i] < 0x20 || source[i] == 0x7F ? L'\uFFFD' : source[i];
}

CutName Cut(const wchar_t* text, size_t shown) {
  CutName cut;
  if (shown > kScriptTextShown) shown = kScriptTextShown;
  if (text == nullptr) text = L"";
  const size_t length = static_cast<size_t>(lstrlenW(text));
  if (length <= shown) {
    CopyShown(cut.units, text, length);
    cut.units[length] = 0;
    return cut;
  }
  // Neither part ends or begins inside a surrogate pair.
  size_t head = shown / 3;
  if (IsHighSurrogate(text[head - 1])) --head;
  size_t tail = shown - shown / 3 - 1;
  if (IsLowSurrogate(text[length - tail])) --tail;
  CopyShown(cut.units, text, head);
  cut.units[head] = kEllipsis;
  CopyShown(cut.units + head + 1, text + length - tail, tail);
  cut.units[head + 1 + tail] = 0;
  return cut;
}

// A description being composed: the message's text, then what the detail adds, each part cut to
// the room left. A text that fills the room ends in an ellipsis.
class Description {
 public:
  explicit Description(const wchar_t* start) { Append(L"%s", start); }
  void Append(const wchar_t* format, ...) {
    if (length_ + 1 >= kDescriptionShown) return;
    va_list arguments;
    va_start(arguments, format);
    wvnsprintfW(text_ + length_, static_cast<int>(kDescriptionShown - length_), format, arguments);
    va_end(arguments);
    text_[kDescriptionShown - 1] = 0;
    length_ = static_cast<size_t>(lstrlenW(text_));
    if (length_ + 1 >= kDescriptionShown) text_[kDescriptionShown - 2] = kEllipsis;
  }
  // A part whose format is a message of the table.
  template <typename... Arguments>
  void AppendMessage(uint16_t messageId, Arguments... arguments) {
    wchar_t format[88];
    if (LoadMessage(messageId, format) > 0) Append(format, arguments...);
  }
  const wchar_t* text() const { return text_; }

 private:
  wchar_t text_[kDescriptionShown] = {};
  size_t length_ = 0;
};

// A 32-bit build cannot find a name that only 64-bit DLLs export; the name without "Ptr" is
// what the 32-bit DLL has instead.
void AppendPtrHint(Description* description, const wchar_t* function) {
  const wchar_t* ptr = FindPtrInName(function);
  wchar_t without[256];
  if (ptr == nullptr || !NameWithoutPtr(function, ptr, without, 255)) return;
  description->AppendMessage(MSG_DETAIL_PTR_NAME, Cut(without, kNameShown).units);
}

void AppendDetail(Description* description, const FailureDetail& detail, const wchar_t* memberName) {
  switch (detail.kind) {
    case DetailKind::kNone:
      return;
    case DetailKind::kArgument:
      description->AppendMessage(MSG_DETAIL_ARGUMENT, detail.argumentPosition, Cut(memberName, kNameShown).units);
      return;
    case DetailKind::kLibrary: {
      const CutName library = Cut(detail.library, kNameShown);
      if (detail.systemError == ERROR_MOD_NOT_FOUND) {
        description->AppendMessage(MSG_DETAIL_LIBRARY_MISSING, library.units);
      } else if (detail.systemError == ERROR_BAD_EXE_FORMAT) {
        description->AppendMessage(MSG_DETAIL_LIBRARY_BITNESS, library.units, kPointerBits,
                                   kPointerBits == 64 ? 32u : 64u);
      } else {
        description->AppendMessage(MSG_DETAIL_LIBRARY, library.units, detail.systemError);
      }
      return;
    }
    case DetailKind::kFunction: {
      const CutName library = Cut(detail.library, kNameShown);
      if (detail.function == nullptr) {
        description->AppendMessage(MSG_DETAIL_ORDINAL, static_cast<unsigned>(detail.ordinal), library.units);
        return;
      }
      description->AppendMessage(MSG_DETAIL_FUNCTION, Cut(detail.function, kNameShown).units, library.units);
      if (detail.exportedWithoutPtr) AppendPtrHint(description, detail.function);
      return;
    }
    case DetailKind::kLetter: {
      const wchar_t* signature = detail.signature != nullptr ? detail.signature : L"";
      const wchar_t unit = signature[detail.letterIndex];
      const CutName shown = Cut(signature, kNameShown);
      if (unit == 0) {
        description->AppendMessage(MSG_DETAIL_LETTER_MISSING, detail.letterIndex + 1, shown.units);
      } else {
        wchar_t letter = 0;
        CopyShown(&letter, &unit, 1);
        description->AppendMessage(MSG_DETAIL_LETTER, static_cast<unsigned>(letter), detail.letterIndex + 1, shown.units);
      }
      return;
    }
    case DetailKind::kOutputs:
      description->AppendMessage(MSG_DETAIL_OUTPUTS, detail.outputsAsked, static_cast<unsigned>(kMaxOutputs));
      return;
  }
}

// The box, or where nobody would see one, the debugger's output.
void ShowFailure(const wchar_t* text) {
  if (WindowStationVisible()) {
    MessageBoxW(nullptr, text, kProgId, MB_OK | MB_ICONERROR);
  } else {
    OutputDebugStringW(text);
  }
}

void FillExcepInfo(uint16_t messageId, const wchar_t* description, EXCEPINFO* excepInfo) {
  excepInfo->wCode = messageId;
  excepInfo->bstrDescription = SysAllocString(description);
  excepInfo->bstrSource = SysAllocString(kProgId);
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
  FillExcepInfo(messageId, text, excepInfo);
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

void ReportDetailed(uint16_t messageId, const FailureDetail& detail, const wchar_t* memberName, EXCEPINFO* excepInfo) {
  wchar_t base[88];
  LoadMessage(messageId, base);
  Description description(base);
  AppendDetail(&description, detail, memberName);
  FillExcepInfo(messageId, description.text(), excepInfo);
}

void ReportCallbackFailure(uint16_t messageId, HRESULT hresult, const wchar_t* scriptDescription,
                           const void* thunk, const char* paramLetters, uint32_t paramCount) {
  wchar_t format[88];
  LoadMessage(messageId, format);
  wchar_t base[88];
  base[0] = 0;
  wnsprintfW(base, 88, format, static_cast<unsigned>(hresult), L"Callback");
  base[87] = 0;
  Description description(base);
  if (scriptDescription != nullptr && scriptDescription[0] != 0) {
    description.Append(L": %s", Cut(scriptDescription, kScriptTextShown).units);
  }
  wchar_t address[17];
  FormatAddress(reinterpret_cast<uintptr_t>(thunk), address);
  // The letters as the script wrote them after "i=" (at most 255), cut as any name is.
  wchar_t letters[256];
  const uint32_t count = paramCount < 255 ? paramCount : 255;
  for (uint32_t i = 0; i < count; ++i) letters[i] = static_cast<wchar_t>(static_cast<unsigned char>(paramLetters[i]));
  letters[count] = 0;
  description.AppendMessage(MSG_DETAIL_CALLBACK, address, Cut(letters, kNameShown).units);
  ShowFailure(description.text());
}

void ReportError(uint16_t messageId, HRESULT hresult, EXCEPINFO* excepInfo, const wchar_t* detail) {
  wchar_t text[88];
  LoadMessage(messageId, text);
  if (excepInfo != nullptr) {
    FillExcepInfo(messageId, text, excepInfo);
    return;
  }
  // Bounded formatting: the result is cut to the 88-unit buffer, never written past it.
  wchar_t formatted[88];
  formatted[0] = 0;
  wnsprintfW(formatted, 88, text, static_cast<unsigned>(hresult), detail != nullptr ? detail : L"");
  formatted[87] = 0;
  ShowFailure(formatted);
}
