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

Result<OptionalArguments> SettleOptionalArguments(const Slot* area, CallScratch* scratch, uint32_t addressIndex) {
  OptionalArguments settled = {0, false, nullptr, 0};
  const uint32_t given = scratch->argCount;
  if (given <= addressIndex + 1) return settled;

  // Positions as the script counts its arguments: the address is addressIndex + 1.
  const uint32_t examinedPosition = addressIndex + 2;
  VARIANT copy;
  VariantInit(&copy);
  Result<const VARIANT*> examined = ExaminedValue(area, addressIndex + 1, &copy);
  if (!examined.ok()) return ArgumentFailure(&scratch->detail, examinedPosition, examined.failure());

  if (given == addressIndex + 2 && examined.value()->vt == VT_BSTR) {
    settled.hasText = true;
    settled.text = examined.value()->bstrVal;
    settled.textPosition = examinedPosition;
    return settled;
  }
  Result<int64_t> offset = ConvertOffset(examined.value());
  if (!offset.ok()) return ArgumentFailure(&scratch->detail, examinedPosition, offset.failure());
  settled.offset = offset.value();
  if (given == addressIndex + 2) return settled;

  settled.hasText = true;
  settled.text = reinterpret_cast<const wchar_t*>(area[addressIndex + 2]);
  settled.textPosition = examinedPosition + 1;
  if (settled.text == nullptr) {
    return ArgumentFailure(&scratch->detail, settled.textPosition, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  }
  return settled;
}

Result<char> SettleTypeLetter(const OptionalArguments& settled, FailureDetail* detail) {
  if (!settled.hasText) return 'l';
  const wchar_t* text = settled.text != nullptr ? settled.text : L"";
  Status valid = ValidateTypeLetter(text[0], InputClass);
  if (!valid.ok()) return LetterFailure(detail, text, 0, valid.failure());
  return static_cast<char>(text[0]);
}

Result<uint32_t> SettleCodePage(const OptionalArguments& settled, FailureDetail* detail) {
  Result<uint32_t> codePage = ResolveCodePage(settled.hasText ? settled.text : nullptr);
  if (!codePage.ok()) return ArgumentFailure(detail, settled.textPosition, codePage.failure());
  return codePage;
}
