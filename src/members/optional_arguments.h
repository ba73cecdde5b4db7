// The optional trailing arguments of NumGet, NumPut, StrGet and StrPut: after the address come an
// examined argument (letter v) and a text (letter w). By the number of arguments passed:
//   address only               offset 0, no text
//   address, string            offset 0, the string as text
//   address, anything else     that as offset, no text
//   address, offset, text      the offset (even a string is converted as one), the text
#pragma once
#include <stdint.h>
#include "convert/call_native.h"
#include "object/call_scratch.h"
#include "object/failure.h"

struct OptionalArguments {
  int64_t offset;
  bool hasText;          // a text was given in its position (it may still be null in the short form)
  const wchar_t* text;   // never null in the full form
  uint32_t textPosition; // of the text among the script's arguments, for a failure's description
};

// addressIndex is the parameter position of the address; the examined argument follows it and
// the text follows that. Fails as the offset conversion (letter h) or the copy of a by-reference
// argument fails, and with MSG_INVALID_ARGUMENT for a null text in the full form; a failure
// names its argument in the scratch's detail.
Result<OptionalArguments> SettleOptionalArguments(const Slot* area, CallScratch* scratch, uint32_t addressIndex);

// The number type letter of the settled text: l without a text; the first character otherwise,
// which must be a lower-case type letter (MSG_BAD_PARAMETER_TYPE; a null text counts as empty).
// A refused letter is recorded in detail.
Result<char> SettleTypeLetter(const OptionalArguments& settled, FailureDetail* detail);

// The code page of the settled text (no text: UTF-16), as ResolveCodePage gives it.
// A refused name is recorded in detail as its argument.
Result<uint32_t> SettleCodePage(const OptionalArguments& settled, FailureDetail* detail);

// The address plus the settled offset, with two's complement wrap-around as native code would add.
inline uint64_t OffsetAddress(uint64_t address, const OptionalArguments& settled) {
  return address + static_cast<uint64_t>(settled.offset);
}
