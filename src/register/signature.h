// Signature strings of registered functions and callbacks: "i=" parameter letters, "r=" result
// letter, "f=" option flags.
#pragma once
#include <stdint.h>
#include "convert/type_letters.h"
#include "object/failure.h"
#include "object/failure_detail.h"

// Records keep their parameter counts in 8-bit fields.
constexpr uint32_t kMaxSignatureParameters = 255;

// Flag "c": a callback of the cdecl convention (its caller pops the parameters). Only callbacks of
// the x86 build read it; the member records of Register keep it without meaning.
constexpr uint8_t kCallerPopsParameters = 0x40;

struct Signature {
  const wchar_t* paramLetters;  // points into the caller's parameter string; copy before it goes
  uint32_t paramCount;
  char returnLetter;  // 0: no result
  uint8_t flags;      // kCapturesLastError (0x20), kCallerPopsParameters (0x40), or 0
};

// Reads up to three signature strings in order; a null string ends the list. Parameter letters
// are checked in parameterClass, the result letter in ResultClass. A failure is recorded in
// detail (may be null): the string and the unit at fault, or for too many letters the argument,
// s1 being argument firstArgument of the script's call.
Result<Signature> ParseSignature(LetterClass parameterClass, const wchar_t* s1, const wchar_t* s2,
                                 const wchar_t* s3, FailureDetail* detail, uint32_t firstArgument);
