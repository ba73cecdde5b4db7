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

// A VT_BSTR argument for w, s, z, y or W, S, Z, Y: the native pointer. hasSlot selects where a
// multibyte copy lives: a byte temporary of the call, or a heap block that is never released.
Result<uint64_t> ConvertStringArgument(BSTR text, char letter, bool hasSlot, CallScratch* scratch);

// A native string pointer of a lower-case letter into a new BSTR in destination.
Status ConvertStringResult(const void* pointer, char lowerLetter, VARIANT* destination, CallScratch* scratch);

// The write-back of W, S, Z, Y into the output variant's own string, never beyond its memory.
void WriteBackString(VARIANT* variant, char letter, CallScratch* scratch);
