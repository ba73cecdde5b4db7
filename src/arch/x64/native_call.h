// The native call frame of the Windows x64 convention: 8-byte slots, the first four also in
// registers, and the trampoline that calls a native function with them.
#pragma once
#include <stdint.h>

using Slot = uint64_t;
struct NativeResult;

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

// The call of a registered member. Every slot is one 8-byte stack cell here, whatever its letter,
// and both result registers are collected, so neither the letters nor the result letter matter.
inline void CallRegisteredFunction(const void* entry, const Slot* area, uint32_t slotCount, const char*, char,
                                   NativeResult* result) {
  CallNative(entry, area, slotCount, result);
}
