// UTF-16 big-endian: the two bytes of every code unit exchanged.
#pragma once
#include <stdint.h>

// Copies source to target up to and including the first zero unit, each unit byte-swapped;
// target may be source. Returns the number of units written, the terminator included.
inline uint64_t SwapUnitsThroughTerminator(const wchar_t* source, wchar_t* target) {
  uint64_t units = 0;
  for (;;) {
    const uint16_t unit = static_cast<uint16_t>(source[units]);
    target[units] = static_cast<wchar_t>(static_cast<uint16_t>((unit << 8) | (unit >> 8)));
    ++units;
    if (unit == 0) return units;
  }
}
