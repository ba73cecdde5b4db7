// StrGet(address [, offset | codePage] [, codePage]): a zero-terminated native text in a code page
// read into a new script string.
#include "convert/result_conversion.h"
#include "members/optional_arguments.h"
#include "object/builtin_members.h"

Result<NativeResult> StrGetMember(BridgeObject*, CallScratch* scratch, VARIANT* result, const Slot* area) {
  // Nobody looks at the text: read nothing, check nothing.
  if (result == nullptr) return NativeValue(0);
  Result<OptionalArguments> settled = SettleOptionalArguments(area, scratch, 0);
  if (!settled.ok()) return settled.failure();
  Result<uint32_t> codePage = SettleCodePage(settled.value(), &scratch->detail);
  if (!codePage.ok()) return codePage.failure();

  // The result conversion of y reads the text in the call's code page; a source of 0 gives "".
  scratch->codePage = codePage.value();
  const NativeResult source = {OffsetAddress(area[0], settled.value()), 0};
  HALB_TRY(ConvertResult(source, 'y', result, scratch));
  return NativeValue(0);
}
