// The native call frame: an area of 8-byte slots, one per parameter (integers in the low bytes, a
// float in the low four bytes, a double in all eight), and the trampoline of the build's
// architecture that calls a native function with it (native_call.h of src/arch/<arch>).
#pragma once
#include <stdint.h>
#include <string.h>
#include "convert/native_fault.h"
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

// Runs work(context) under the guard of native calls, for code of the server that reads or writes
// memory at addresses a script gave. True when it raised an exception that the guard catches; the
// frames between the guard and the fault are then left without running anything of theirs, so
// work must hold nothing that only its own code would release.
inline bool RunGuarded(void (*work)(void*), void* context, NativeFault* fault) {
  alignas(16) Slot area[4] = {reinterpret_cast<Slot>(context), 0, 0, 0};
  NativeResult ignored;
  ParameterBytes bytes;
  return CallRegisteredFunction(reinterpret_cast<const void*>(work), area, ArgumentAreaSlots(1), "p", 0, &ignored,
                                fault, &bytes) == kCallFaulted;
}
