// Space(count [, fill]): a new string of count characters, each the first character of fill
// (a space without fill), ready to lend to native functions that write text.
#include "object/builtin_members.h"

namespace {

// Larger strings would not fit the 32-bit byte length of a BSTR.
constexpr uint32_t kMaxSpaceCharacters = 0x7FFFFFF0u / sizeof(wchar_t);

}  // namespace

Result<NativeResult> SpaceMember(BridgeObject*, CallScratch*, VARIANT* result, const Slot* area) {
  if (result == nullptr) return NativeValue(0);
  const uint32_t count = static_cast<uint32_t>(area[0]);
  const wchar_t* fill = reinterpret_cast<const wchar_t*>(area[1]);
  if (count > kMaxSpaceCharacters) return Fail(0, E_OUTOFMEMORY);
  BSTR text = SysAllocStringLen(nullptr, count);
  if (text == nullptr) return Fail(0, E_OUTOFMEMORY);
  const wchar_t character = fill != nullptr ? fill[0] : L' ';
  for (uint32_t i = 0; i < count; ++i) text[i] = character;
  text[count] = L'\0';
  result->vt = VT_BSTR;
  result->bstrVal = text;
  return NativeValue(0);
}
