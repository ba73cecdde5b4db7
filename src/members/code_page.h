// Code page names as scripts write them («utf-8», «cp1251», «koi8-r», «w») to code page numbers.
#pragma once
#include <stdint.h>
#include "object/failure.h"

// Most aliases followed through the MIME charset database before a name counts as unresolvable
// (so an alias cycle in the registry ends the lookup instead of looping).
constexpr uint32_t kMaxCharsetAliasDepth = 16;
// Longest charset name whose key path (prefix, name, terminator) fits MAX_PATH.
constexpr uint32_t kMaxCharsetNameLength = 237;

// null: UTF-16 (1200). Every failure is MSG_INVALID_ARGUMENT with E_INVALIDARG.
Result<uint32_t> ResolveCodePage(const wchar_t* text);
