// Copies a value of 1, 2, 4 or 8 bytes. A memcpy of a width known only at run time is a call
// into the C runtime; each case here is one load and one store.
#pragma once
#include <stdint.h>
#include <string.h>

inline void CopyScalar(void* destination, const void* source, unsigned width) {
  switch (width) {
    case 1: memcpy(destination, source, 1); break;
    case 2: memcpy(destination, source, 2); break;
    case 4: memcpy(destination, source, 4); break;
    case 8: memcpy(destination, source, 8); break;
    default: memcpy(destination, source, width); break;
  }
}
