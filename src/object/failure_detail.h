// What a failure's description names besides its message: the thing the script got wrong. The
// failing step records it beside its Failure; the description is composed from it only when the
// call fails (error_reporting.cpp), so a call that succeeds pays one store for it.
#pragma once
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

inline void StartFailureDetail(FailureDetail* detail) { detail->kind = DetailKind::kNone; }

// The recorders return the failure they are given, so that a failing step reads
// "return ArgumentFailure(detail, 2, failure);". A null detail records nothing; a detail that
// already names something more precise keeps it: the innermost step knows best.
inline Failure ArgumentFailure(FailureDetail* detail, uint32_t position, Failure failure) {
  if (detail != nullptr && detail->kind == DetailKind::kNone) {
    detail->kind = DetailKind::kArgument;
    detail->argumentPosition = position;
  }
  return failure;
}

inline Failure LetterFailure(FailureDetail* detail, const wchar_t* signature, uint32_t letterIndex, Failure failure) {
  if (detail != nullptr && detail->kind == DetailKind::kNone) {
    detail->kind = DetailKind::kLetter;
    detail->signature = signature;
    detail->letterIndex = letterIndex;
  }
  return failure;
}

inline Failure LibraryFailure(FailureDetail* detail, const wchar_t* library, uint32_t systemError, Failure failure) {
  if (detail != nullptr && detail->kind == DetailKind::kNone) {
    detail->kind = DetailKind::kLibrary;
    detail->library = library;
    detail->systemError = systemError;
  }
  return failure;
}

inline Failure FunctionFailure(FailureDetail* detail, const wchar_t* library, const wchar_t* function,
                               uint16_t ordinal, bool exportedWithoutPtr, Failure failure) {
  if (detail != nullptr && detail->kind == DetailKind::kNone) {
    detail->kind = DetailKind::kFunction;
    detail->library = library;
    detail->function = function;
    detail->ordinal = ordinal;
    detail->exportedWithoutPtr = exportedWithoutPtr;
  }
  return failure;
}

inline Failure OutputsFailure(FailureDetail* detail, uint32_t outputsAsked, Failure failure) {
  if (detail != nullptr && detail->kind == DetailKind::kNone) {
    detail->kind = DetailKind::kOutputs;
    detail->outputsAsked = outputsAsked;
  }
  return failure;
}
