// Native values back to script values, and memory access by type letter.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "convert/call_native.h"
#include "object/call_scratch.h"
#include "object/failure.h"

// The native value of letter found at an address: eight bytes for integer, string and variant
// letters, a float for f, a double for d.
NativeResult LoadNativeResult(const void* source, char letter);

// Writes value into destination by letter (no VariantClear first). For W, S, Z, Y the destination
// is an output variant whose own string is updated in place. scratch may be null where no y occurs.
Status ConvertResult(const NativeResult& value, char letter, VARIANT* destination, CallScratch* scratch);

// Whether an output cell through a typed reference of type (without VT_BYREF) is written back there.
bool ReferenceTakesOutputs(VARTYPE type);
// Converts the outputs bound for typed references into their references' types, writing nothing
// yet: a value a reference cannot hold fails the call (1033) before any output is written. Call
// after the native call and before the result conversion.
Status ConvertReferencedOutputs(CallScratch* scratch);

// Writes every output back, those of typed references into the caller's storage.
Status WriteBackOutputs(CallScratch* scratch);

Result<NativeResult> ReadNative(const void* address, char letter);
// Returns the address just past the bytes written.
Result<uint8_t*> WriteNative(void* address, char letter, uint64_t value);
