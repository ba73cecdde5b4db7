// What a failure's description names besides its message: the thing the script got wrong. The
// failing step records it beside its Failure; the description is composed from it only when the
// call fails (error_reporting.cpp), so a call that succeeds pays one store for it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "object/failure.h"

enum class DetailKind : uint8_t {
  kNone,      // the message alone
  kArgument,  // argumentPosition, of the member called
  kLibrary,   // library and the systemError of its load
  kFunction,  // function (or ordinal) and library; exportedWithoutPtr
  kLetter,    // signature and letterIndex
  kOutputs,   // outputsAsked
};

// Texts point at what the script passed (or a temporary of the call) and are read before the
// call's temporaries go.
struct FailureDetail {
  DetailKind kind;
  bool exportedWithoutPtr;   // the name without "Ptr" is exported: a 64-bit-only name in a 32-bit DLL
  uint16_t ordinal;          // kFunction by ordinal; 0 for a name
  uint32_t argumentPosition; // 1-based, in the order the script wrote the arguments
  uint32_t systemError;      // GetLastError after the failed load
  uint32_t letterIndex;      // index of the unit at fault in signature (its terminator when one is missing)
  uint32_t outputsAsked;     // output parameters the call asked for
  const wchar_t* library;    // the DLL as the script wrote it
  const wchar_t* function;   // the function's name as the script wrote it
  const wchar_t* signature;  // the signature string (or type text) at fault
};

// The "Ptr" in a name of the ...LongPtr family (the last one), or null. Such names exist only in
// 64-bit DLLs; the 32-bit ones export the same function under the name without it.
inline const wchar_t* FindPtrInName(const wchar_t* name) {
  const wchar_t* found = nullptr;
  for (const wchar_t* unit = name; unit[0] != 0; ++unit) {
    if (unit[0] == L'P' && unit[1] == L't' && unit[2] == L'r') found = unit;
  }
  return found;
}

// A name without its "Ptr" (at ptr, from FindPtrInName) into without, which has room for units
// units and a terminator; false when it does not fit.
inline bool NameWithoutPtr(const wchar_t* name, const wchar_t* ptr, wchar_t* without, size_t units) {
  size_t length = 0;
  for (const wchar_t* unit = name; *unit != 0; ++unit) {
    if (unit >= ptr && unit < ptr + 3) continue;
    if (length == units) return false;
    without[length++] = *unit;
  }
  without[length] = 0;
  return true;
}

inline void StartFailureDetail(FailureDetail* detail) { detail->kind = DetailKind::kNone; }

// The recorders return the failure they are given, so that a failing step reads
// "return ArgumentFailure(detail, 2, failure);". A null detail records nothing; a detail that
// already names something more precise keeps it: the innermost step knows best.
inline bool Unrecorded(const FailureDetail* detail) { return detail != nullptr && detail->kind == DetailKind::kNone; }

inline Failure ArgumentFailure(FailureDetail* detail, uint32_t position, Failure failure) {
  if (Unrecorded(detail)) {
    detail->kind = DetailKind::kArgument;
    detail->argumentPosition = position;
  }
  return failure;
}

inline Failure LetterFailure(FailureDetail* detail, const wchar_t* signature, uint32_t letterIndex, Failure failure) {
  if (Unrecorded(detail)) {
    detail->kind = DetailKind::kLetter;
    detail->signature = signature;
    detail->letterIndex = letterIndex;
  }
  return failure;
}

inline Failure LibraryFailure(FailureDetail* detail, const wchar_t* library, uint32_t systemError, Failure failure) {
  if (Unrecorded(detail)) {
    detail->kind = DetailKind::kLibrary;
    detail->library = library;
    detail->systemError = systemError;
  }
  return failure;
}

inline Failure FunctionFailure(FailureDetail* detail, const wchar_t* library, const wchar_t* function,
                               uint16_t ordinal, bool exportedWithoutPtr, Failure failure) {
  if (Unrecorded(detail)) {
    detail->kind = DetailKind::kFunction;
    detail->library = library;
    detail->function = function;
    detail->ordinal = ordinal;
    detail->exportedWithoutPtr = exportedWithoutPtr;
  }
  return failure;
}

inline Failure OutputsFailure(FailureDetail* detail, uint32_t outputsAsked, Failure failure) {
  if (Unrecorded(detail)) {
    detail->kind = DetailKind::kOutputs;
    detail->outputsAsked = outputsAsked;
  }
  return failure;
}
