// Registration of DLL functions: the library text with its optional ":function" part, and the
// lookup of an export by name or ordinal.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "object/failure.h"
#include "object/failure_detail.h"

enum class FunctionKind { kNone, kName, kOrdinal };

// What the library text names after its colon, or what the caller asks to look up.
struct FunctionSpec {
  FunctionKind kind;
  const wchar_t* name;  // kName: points into the library text (or the caller's string)
  uint16_t ordinal;     // kOrdinal: 1 to 65535
};

// Cuts text in place at the last ':' that stands after every '\' (not at index 0) and reads the
// part after it: an ordinal when it starts with a digit and reads as a number, else a name.
// An ordinal of 0 or above 65535 fails with 1037.
Result<FunctionSpec> SplitFunctionSpec(wchar_t* text);

struct ResolvedExport {
  const void* address;
  HMODULE module;  // one load reference, owned by the caller from now on
};

// Loads the library and finds the function; a name that is not exported is tried once more with
// 'A' appended. On failure no library reference is kept, and detail (may be null) records the
// library with the system's error code, or the function and the library.
Result<ResolvedExport> ResolveExport(const wchar_t* library, FunctionSpec function, FailureDetail* detail);
