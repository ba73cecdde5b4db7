// MemWrite(hexText, address [, count]): the bytes the text spells, written to address once the
// whole text has been read and found valid; address 0 only counts them.
#include "members/hex_text.h"
#include "object/builtin_members.h"
#include "resources/message_ids.h"

Result<NativeResult> MemWriteMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const wchar_t* text = reinterpret_cast<const wchar_t*>(area[0]);
  const uint64_t address = area[1];
  const uint32_t count = static_cast<uint32_t>(area[2]);
  const uint64_t length = text != nullptr ? static_cast<uint64_t>(lstrlenW(text)) : 0;

  // Each digit is one character: a text shorter than 2 * count cannot spell count bytes, and the
  // digit buffer is never larger than the text itself.
  const uint64_t wanted = uint64_t{2} * count;
  if (count != 0 && wanted > length) return ArgumentFailure(&scratch->detail, 3, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  const uint64_t bufferSize = (count != 0 ? wanted : length) + 1;
  Result<void*> digits = AllocTemporary(kByteTemporary, nullptr, static_cast<size_t>(bufferSize), scratch);
  if (!digits.ok()) return digits.failure();

  const char* buffer = static_cast<const char*>(digits.value());
  Result<uint32_t> byteCount = ScanHexText(text, count, static_cast<char*>(digits.value()));
  if (!byteCount.ok()) return ArgumentFailure(&scratch->detail, 1, byteCount.failure());
  if (address == 0) return NativeValue(byteCount.value());
  PackHexDigits(buffer, reinterpret_cast<uint8_t*>(address), byteCount.value());
  return NativeValue(address + byteCount.value());
}
