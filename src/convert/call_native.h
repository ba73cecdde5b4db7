// The native call frame: an area of 8-byte slots, one per parameter (integers in the low bytes, a
// float in the low four bytes, a double in all eight), and the trampoline of the build's
// architecture that calls a native function with it (native_call.h of src/arch/<arch>).
#pragma once
#include <stdint.h>
#include <string.h>
#include "native_call.h"

// Both result registers: the integer one (RAX, or EDX:EAX), and the floating one (the low 64 bits
// of XMM0, or ST0 stored as the result letter's type).
struct NativeResult {
  uint64_t integer;
  uint64_t floating;
};

inline double SlotToDouble(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}
inline float SlotToFloat(uint64_t bits) {
  float value;
  uint32_t low = static_cast<uint32_t>(bits);
  memcpy(&value, &low, sizeof value);
  return value;
}
inline uint64_t DoubleToSlot(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline uint64_t FloatToSlot(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}
