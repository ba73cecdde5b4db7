// The conversion matrix of script values: one row per letter kind, one column per VARTYPE 0..23.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "convert/letter_info.h"
#include "object/call_scratch.h"
#include "object/failure.h"

// One cell: converts variant (of the cell's column type) for letter (as given, upper case for
// outputs) into a native value stored at out; on failure it writes nothing. hasSlot tells the
// string conversion where a copy lives. A Status fits eight bytes, so it comes back in a register.
using ConversionCell = Status (*)(VARIANT* variant, char letter, bool hasSlot, CallScratch* scratch, uint64_t* out);

constexpr unsigned kMatrixColumns = VT_UINT + 1;
extern const ConversionCell kConversionMatrix[kConversionRows][kMatrixColumns];

// The letter f's rule for a double: rounded to the nearest float; NaNs and infinities pass,
// overflow and lossy underflow fail with 1033. The float's bits come back in the low 32 bits.
Result<uint64_t> NarrowToFloat(double value);
