// LastError: the last-error value saved by the latest flagged call, as a number or as the
// system's description of it.
#include "module/handles.h"
#include "object/builtin_members.h"
#include "object/error_reporting.h"
#include "resources/message_ids.h"

namespace {

// The system's text for code, copied exactly, line break included; message 1038 when it has none.
Result<BSTR> DescribeError(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  UniqueLocal buffer(static_cast<HLOCAL>(text));
  BSTR copy;
  if (length != 0 && text != nullptr) {
    copy = SysAllocStringLen(text, length);
  } else {
    wchar_t message[88];
    LoadMessage(MSG_DESCRIPTION_NOT_FOUND, message);
    copy = SysAllocString(message);
  }
  if (copy == nullptr) return Fail(0, E_OUTOFMEMORY);
  return copy;
}

Status WriteNumber(DWORD saved, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = static_cast<LONG>(saved);
  return Ok();
}

Status WriteDescription(DWORD saved, VARIANT* result) {
  Result<BSTR> text = DescribeError(saved);
  if (!text.ok()) return text.failure();
  result->vt = VT_BSTR;
  result->bstrVal = text.value();
  return Ok();
}

using LastErrorForm = Status (*)(DWORD saved, VARIANT* result);
// Indexed by the selector.
const LastErrorForm kLastErrorForms[] = {WriteNumber, WriteDescription};
constexpr uint32_t kLastErrorSelectors = sizeof kLastErrorForms / sizeof kLastErrorForms[0];

}  // namespace

Result<NativeResult> LastErrorMember(BridgeObject* object, CallScratch* scratch, VARIANT* result, const Slot* area) {
  // A statement call asks for nothing, so the selector is not even looked at.
  if (result == nullptr) return NativeValue(0);
  DWORD saved = object->SavedLastError();
  uint32_t selector = static_cast<uint32_t>(area[0]);
  if (selector >= kLastErrorSelectors) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  HALB_TRY(kLastErrorForms[selector](saved, result));
  return NativeValue(0);
}
