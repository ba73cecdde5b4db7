// StrPtr(string [, codePage]): the address of a script string's characters, after rewriting them
// in place into the code page when it is not UTF-16 little-endian.
#include "convert/string_values.h"
#include "convert/utf16_swap.h"
#include "members/code_page.h"
#include "object/builtin_members.h"

namespace {

// Converted bytes into the string's own memory: up to and including the first zero byte, never
// more than the string's byte length (at least one byte, which the terminator always offers).
void CopyIntoString(BSTR string, const uint8_t* converted) {
  uint8_t* target = reinterpret_cast<uint8_t*>(string);
  UINT limit = SysStringByteLen(string);
  if (limit == 0) limit = 1;
  for (UINT i = 0; i < limit; ++i) {
    target[i] = converted[i];
    if (converted[i] == 0) return;
  }
}

}  // namespace

Result<NativeResult> StrPtrMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  BSTR string = reinterpret_cast<BSTR>(area[0]);
  Result<uint32_t> codePage = ResolveCodePage(reinterpret_cast<const wchar_t*>(area[1]));
  if (!codePage.ok()) return ArgumentFailure(&scratch->detail, 2, codePage.failure());
  if (string == nullptr) return NativeValue(0);
  const uint64_t address = reinterpret_cast<uint64_t>(string);
  if (codePage.value() == kCodePageUtf16) return NativeValue(address);
  if (codePage.value() == kCodePageUtf16BigEndian) {
    SwapUnits(string, string, wcslen(string) + 1);  // the terminator swaps to itself
    return NativeValue(address);
  }
  scratch->codePage = codePage.value();
  Result<uint64_t> converted = ConvertStringArgument(string, 'y', true, scratch);
  if (!converted.ok()) return ArgumentFailure(&scratch->detail, 1, converted.failure());
  CopyIntoString(string, reinterpret_cast<const uint8_t*>(converted.value()));
  return NativeValue(address);
}
