// The shared tables of conversion cases speak of h and p as 64-bit letters, which they are on
// x64. On x86 they are 32 bits wide: there the numeric cases of those tables hold for m and q,
// and tests/unit/x86 checks h and p as the 32-bit letters they are.
#pragma once
#include <stdint.h>
#include "native_arch.h"

inline char SixtyFourBitForm(char letter) {
  if (kPointerBits == 64) return letter;
  switch (letter) {
    case 'h': return 'm';
    case 'p': return 'q';
    case 'H': return 'M';
    case 'P': return 'Q';
    default: return letter;
  }
}

// The bits of an address-sized value: all 64 on x64, the low 32 on x86.
inline uint64_t PointerBits(uint64_t bits) { return kPointerBits == 64 ? bits : bits & 0xFFFFFFFFu; }
