// NumGet(address [, offset | type] [, type]): one number of a fixed-size letter read from memory.
#include "convert/result_conversion.h"
#include "members/optional_arguments.h"
#include "object/builtin_members.h"

Result<NativeResult> NumGetMember(BridgeObject*, CallScratch* scratch, VARIANT* result, const Slot* area) {
  // Nobody looks at the number: read nothing, check nothing.
  if (result == nullptr) return NativeValue(0);
  Result<OptionalArguments> settled = SettleOptionalArguments(area, scratch, 0);
  if (!settled.ok()) return settled.failure();
  Result<char> letter = SettleTypeLetter(settled.value(), &scratch->detail);
  if (!letter.ok()) return letter.failure();

  const void* address = reinterpret_cast<const void*>(OffsetAddress(area[0], settled.value()));
  Result<NativeResult> value = ReadNative(address, letter.value());
  if (!value.ok()) return value.failure();
  HALB_TRY(ConvertResult(value.value(), letter.value(), result, scratch));
  return NativeValue(0);
}
