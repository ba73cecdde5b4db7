// NumPut(value, address [, offset | type] [, type]): one number of a fixed-size letter written to
// memory; gives back the address just past it. Every check comes before the write.
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "members/optional_arguments.h"
#include "object/builtin_members.h"

namespace {

// The value converted by letter, as an argument of that letter would be. A string letter is
// converted too, so that its failure is reported; its copy goes to a slot of the call, which makes
// it a temporary of the call instead of a heap block that nobody frees. y is not converted.
Result<uint64_t> ConvertValue(VARIANT* value, char letter, CallScratch* scratch) {
  VARIANT copy;
  VariantInit(&copy);
  if ((value->vt & VT_BYREF) != 0) {
    HALB_TRY(DerefVariant(value, &copy));
    value = &copy;
  }
  if (letter == 'y') return uint64_t{0};
  Slot slot = 0;
  return ConvertArgument(value, letter, &slot, scratch);
}

}  // namespace

Result<NativeResult> NumPutMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  Result<OptionalArguments> settled = SettleOptionalArguments(area, scratch, 1);
  if (!settled.ok()) return settled.failure();
  Result<char> letter = SettleTypeLetter(settled.value(), &scratch->detail);
  if (!letter.ok()) return letter.failure();

  Result<uint64_t> value = ConvertValue(reinterpret_cast<VARIANT*>(area[0]), letter.value(), scratch);
  if (!value.ok()) return ArgumentFailure(&scratch->detail, 1, value.failure());
  void* address = reinterpret_cast<void*>(OffsetAddress(area[1], settled.value()));
  Result<uint8_t*> end = WriteNative(address, letter.value(), value.value());
  if (!end.ok()) return end.failure();
  return NativeValue(reinterpret_cast<uint64_t>(end.value()));
}
