// StrPut(string, address [, offset | codePage] [, codePage]): a string written to memory in a code
// page, terminator included; gives back the address just past it, or with address 0 the bytes needed.
#include <limits.h>
#include "convert/string_values.h"
#include "convert/utf16_swap.h"
#include "members/optional_arguments.h"
#include "object/builtin_members.h"

namespace {

uint64_t PutUtf16(const wchar_t* string, uint64_t units, uint8_t* target) {
  const uint64_t bytes = units * sizeof(wchar_t);
  if (target == nullptr) return bytes;
  CopyMemory(target, string, bytes);
  return reinterpret_cast<uint64_t>(target) + bytes;
}

uint64_t PutUtf16BigEndian(const wchar_t* string, uint64_t units, uint8_t* target) {
  if (target == nullptr) return units * sizeof(wchar_t);
  // The target need not be aligned for wchar_t, so each swapped unit is copied as two bytes.
  for (uint64_t i = 0; i < units; ++i) {
    const uint16_t swapped = SwapUnitBytes(static_cast<uint16_t>(string[i]));
    CopyMemory(target + 2 * i, &swapped, sizeof swapped);
  }
  return reinterpret_cast<uint64_t>(target) + units * sizeof(wchar_t);
}

// A conversion the code page cannot make writes nothing and gives the target back.
uint64_t PutMultibyte(uint32_t codePage, const wchar_t* string, int units, uint8_t* target) {
  const int size = WideCharToMultiByte(codePage, 0, string, units, nullptr, 0, nullptr, nullptr);
  if (target == nullptr) return size > 0 ? static_cast<uint64_t>(size) : 0;
  if (size <= 0) return reinterpret_cast<uint64_t>(target);
  const int written =
      WideCharToMultiByte(codePage, 0, string, units, reinterpret_cast<char*>(target), size, nullptr, nullptr);
  return reinterpret_cast<uint64_t>(target) + static_cast<uint64_t>(written > 0 ? written : 0);
}

}  // namespace

Result<NativeResult> StrPutMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const wchar_t* string = reinterpret_cast<const wchar_t*>(area[0]);
  Result<OptionalArguments> settled = SettleOptionalArguments(area, scratch, 1);
  if (!settled.ok()) return settled.failure();
  Result<uint32_t> codePage = SettleCodePage(settled.value(), &scratch->detail);
  if (!codePage.ok()) return codePage.failure();

  uint8_t* target = reinterpret_cast<uint8_t*>(OffsetAddress(area[1], settled.value()));
  if (string == nullptr) return NativeValue(reinterpret_cast<uint64_t>(target));
  // lstrlenW counts to the first zero unit, so the units always fit an int with their terminator.
  const int length = lstrlenW(string);
  if (length == INT_MAX) return Fail(0, E_OUTOFMEMORY);
  const int units = length + 1;
  switch (codePage.value()) {
    case kCodePageUtf16: return NativeValue(PutUtf16(string, static_cast<uint64_t>(units), target));
    case kCodePageUtf16BigEndian:
      return NativeValue(PutUtf16BigEndian(string, static_cast<uint64_t>(units), target));
    default: return NativeValue(PutMultibyte(codePage.value(), string, units, target));
  }
}
