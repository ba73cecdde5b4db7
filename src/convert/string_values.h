// Text between script strings (BSTR, UTF-16) and native strings in a code page.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "object/call_scratch.h"
#include "object/failure.h"

constexpr uint32_t kCodePageUtf16 = 1200;
constexpr uint32_t kCodePageUtf16BigEndian = 1201;

// Code page of a string letter (lower case): s 0, z 1, y the call's codePage (0 without scratch).
uint32_t CodePageOfLetter(char lowerLetter, const CallScratch* scratch);

// A VT_BSTR argument for w, s, z or y: the native pointer. hasSlot selects where a multibyte copy
// lives: a byte temporary of the call, or a heap block that is never released.
Result<uint64_t> ConvertStringArgument(BSTR text, char letter, bool hasSlot, CallScratch* scratch);

// A VT_BSTR argument for W, S, Z or Y: the string's own memory, holding the multibyte copy for S, Z
// and Y. *saved then receives the string as it was (in a temporary of the call), for
// RestoreLentString; it stays null when nothing in the string changed.
Result<uint64_t> LendOutputString(BSTR text, char letter, CallScratch* scratch, const void** saved);

// Puts back the memory and length of a string that LendOutputString changed.
void RestoreLentString(BSTR text, const void* saved);

// A native string pointer of a lower-case letter into a new BSTR in destination.
Status ConvertStringResult(const void* pointer, char lowerLetter, VARIANT* destination, CallScratch* scratch);

// The write-back of W, S, Z, Y into the output variant's own string, never beyond its memory.
void WriteBackString(VARIANT* variant, char letter, CallScratch* scratch);
