// One place that tells the forms of the number and string members apart by argument count.
#include "members/optional_arguments.h"
#include <oaidl.h>
#include "convert/argument_conversion.h"
#include "convert/type_letters.h"
#include "members/code_page.h"
#include "resources/message_ids.h"

namespace {

// The examined argument by value: a by-reference one is copied first (shallow, valid during the call).
Result<const VARIANT*> ExaminedValue(const Slot* area, uint32_t index, VARIANT* copy) {
  // The slot holds the address of a VARIANT, not the value itself.
  VARIANT* examined = reinterpret_cast<VARIANT*>(area[index]);
  if ((examined->vt & VT_BYREF) == 0) return const_cast<const VARIANT*>(examined);
  HALB_TRY(DerefVariant(examined, copy));
  return const_cast<const VARIANT*>(copy);
}

// The 64 bits that letter h yields are read back as signed, so 0xFFFFFFFFFFFFFFF8 becomes an
// offset of -8.
Result<int64_t> ConvertOffset(const VARIANT* examined) {
  Result<uint64_t> offset = ConvertArgument(const_cast<VARIANT*>(examined), 'h', nullptr, nullptr);
  if (!offset.ok()) return offset.failure();
  return static_cast<int64_t>(offset.value());
}

}  // namespace

Result<OptionalArguments> SettleOptionalArguments(const Slot* area, const CallScratch* scratch,
                                                  uint32_t addressIndex) {
  OptionalArguments settled = {0, false, nullptr};
  const uint32_t given = scratch->argCount;
  // With addressIndex 1, two arguments or fewer end at the address, so no later slot is read.
  if (given <= addressIndex + 1) return settled;

  VARIANT copy;
  VariantInit(&copy);
  Result<const VARIANT*> examined = ExaminedValue(area, addressIndex + 1, &copy);
  if (!examined.ok()) return examined.failure();

  // A string counts as text only when it is the last argument. The type is tested after
  // dereferencing, so a string variable passed by reference takes this path too.
  if (given == addressIndex + 2 && examined.value()->vt == VT_BSTR) {
    settled.hasText = true;
    // The characters still belong to the argument, so the pointer outlives the local copy.
    settled.text = examined.value()->bstrVal;
    return settled;
  }
  Result<int64_t> offset = ConvertOffset(examined.value());
  if (!offset.ok()) return offset.failure();
  settled.offset = offset.value();
  if (given == addressIndex + 2) return settled;

  settled.hasText = true;
  // This slot holds the text pointer directly, with no VARIANT around it.
  settled.text = reinterpret_cast<const wchar_t*>(area[addressIndex + 2]);
  if (settled.text == nullptr) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
  return settled;
}

Result<char> SettleTypeLetter(const OptionalArguments& settled) {
  if (!settled.hasText) return 'l';
  const wchar_t first = settled.text != nullptr ? settled.text[0] : L'\0';
  // The whole unit is checked before the cast, which keeps only its low byte: U+0169 would
  // otherwise pass as i.
  HALB_TRY(ValidateTypeLetter(first, InputClass));
  return static_cast<char>(first);
}

Result<uint32_t> SettleCodePage(const OptionalArguments& settled) {
  return ResolveCodePage(settled.hasText ? settled.text : nullptr);
}
