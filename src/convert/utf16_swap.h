// UTF-16 big-endian: the two bytes of every code unit exchanged. The one place that swaps them.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline uint16_t SwapUnitBytes(uint16_t unit) { return static_cast<uint16_t>((unit << 8) | (unit >> 8)); }

// count units of source into target, each byte-swapped; target may be source.
inline void SwapUnits(wchar_t* target, const wchar_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] = static_cast<wchar_t>(SwapUnitBytes(static_cast<uint16_t>(source[i])));
}
