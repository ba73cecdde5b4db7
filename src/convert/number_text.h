// Integers written as decimal or hexadecimal text, with a sign and exact overflow checks.
#pragma once
#include <stdint.h>
#include "object/failure.h"

Result<uint64_t> ParseInteger(const wchar_t* text, uint64_t* output = nullptr);
Result<uint32_t> ParseInteger32(const wchar_t* text, uint32_t* output = nullptr);
