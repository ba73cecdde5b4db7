// The native call frame: an area of 8-byte slots laid out as the Windows x64 convention wants it,
// and the trampoline that calls a native function with it.
#pragma once
#include <stdint.h>
#include <string.h>

// One argument slot: integers in the low bytes, a float in the low four bytes, a double in all eight.
using Slot = uint64_t;

// Both result registers, always collected: RAX, and the low 64 bits of XMM0.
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

// Slots in an area for maxArgs parameters: at least the four of the home area, rounded up to even.
inline uint32_t ArgumentAreaSlots(uint32_t maxArgs) {
  uint32_t slots = maxArgs < 4 ? 4 : maxArgs;
  return (slots + 1) & ~1u;
}

extern "C" {
// Calls entry with the stack pointer at a copy of the slotCount slots of area (slotCount even, >= 4).
// Slots 0-3 go to RCX, RDX, R8, R9 and also to XMM0-XMM3, so that float and double parameters
// reach both registers of their position (variadic callees read the integer one).
void CallNative(const void* entry, const Slot* area, uint64_t slotCount, NativeResult* result);
}
