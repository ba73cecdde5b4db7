// Script values (VARIANTs) to native values by type letter.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "convert/call_native.h"
#include "object/call_scratch.h"
#include "object/failure.h"

// Converts the count used arguments (rgvarg order, last argument first) into slots 0..count-1.
// copies has room for count by-value copies of typed references; they live as long as the call.
Status FillArgumentSlots(uint32_t count, VARIANT* arguments, const char* argLetters, Slot* area, VARIANT* copies,
                         CallScratch* scratch);

// One VARIANT to the native value of letter: the integer pattern, or for f the float's bits in
// the low 32 bits, for d the double's bits. slot may be null (the value is only handed back;
// string copies then come from the process heap and are never released); scratch may be null
// where no output letter and no y occurs.
Result<uint64_t> ConvertArgument(VARIANT* variant, char letter, Slot* slot, CallScratch* scratch);

Status RegisterOutput(CallScratch* scratch, VARIANT* variant, char letter);

// Puts every output variant of a failed call back as it was before the call (type, value, and a
// lent string's text and length), the latest registered first. Call before ReleaseTemporaries,
// which holds the saved strings.
void RestoreOutputs(CallScratch* scratch);

// By-value, shallow copy of a by-reference VARIANT.
Status DerefVariant(const VARIANT* source, VARIANT* destination);
