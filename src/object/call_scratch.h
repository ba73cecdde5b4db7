// The working record of one Invoke call: argument count, the code page of letter y, output
// parameters, and the temporaries lent to the call. Lives in Invoke's frame.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stddef.h>
#include <stdint.h>
#include "convert/native_fault.h"
#include "object/failure.h"
#include "object/failure_detail.h"

// An output parameter, with what a failed call puts back and a successful one lets go of.
struct OutputSlot {
  VARIANT* variant;
  char letter;              // upper-case type letter of the parameter
  bool releasesBefore;      // an output cell whose old value was the caller's (not borrowed by a copy) and
                            // not handed to the native function through an in/out pointer
  bool handsOver;           // an in/out pointer: the cell carried the pointer of the variant's value
  VARTYPE referenceType;    // a typed reference's type (without VT_BYREF) when the output goes there
  void* reference;          // that reference's storage, which only a successful call writes; or null
  VARIANT before;           // the variant as it was before conversion
  const void* savedString;  // S, Z, Y: the lent string's memory as it was (a temporary), or null
  uint32_t argumentPosition;  // of the script's argument, for a failure's description
};

constexpr uint32_t kMaxOutputs = 16;
constexpr uint32_t kMaxTemporaries = 32;

struct CallScratch {
  uint32_t argCount;
  uint32_t codePage;
  uint32_t outputCount;
  uint32_t referenceCount;  // outputs bound for typed references
  uint32_t byteTempCount;
  uint32_t stringTempCount;
  OutputSlot outputs[kMaxOutputs];
  void* byteTemps[kMaxTemporaries];
  BSTR stringTemps[kMaxTemporaries];
  NativeFault fault;  // what the guard caught, when the call failed with MSG_NATIVE_EXCEPTION
  ParameterBytes parameterBytes;  // when it failed with MSG_UNBALANCED_STACK
  FailureDetail detail;  // what any other failure's description names
};

// Starts a scratch record for a call with argCount arguments.
inline void StartCallScratch(CallScratch* scratch, uint32_t argCount) {
  scratch->argCount = argCount;
  scratch->codePage = 0;
  scratch->outputCount = 0;
  scratch->referenceCount = 0;
  scratch->byteTempCount = 0;
  scratch->stringTempCount = 0;
  StartFailureDetail(&scratch->detail);
}

enum TemporaryKind : int { kByteTemporary = 0, kStringTemporary = 1 };

// kStringTemporary: a BSTR of size units copied from source (size 0: a copy of the zero-terminated
// source). Any other kind: a zero-filled heap buffer of size bytes, then size bytes copied from
// source when it is not null.
Result<void*> AllocTemporary(int kind, const void* source, size_t size, CallScratch* scratch);
void ReleaseEveryTemporary(CallScratch* scratch);
// Most calls borrow nothing: they skip the call.
inline void ReleaseTemporaries(CallScratch* scratch) {
  if ((scratch->byteTempCount | scratch->stringTempCount) != 0) ReleaseEveryTemporary(scratch);
}
