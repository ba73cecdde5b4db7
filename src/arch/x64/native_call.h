// The native call frame of the Windows x64 convention: 8-byte slots, the first four also in
// registers, and the trampoline that calls a native function with them.
#pragma once
#include <stdint.h>
#include "call_frame.h"

using Slot = uint64_t;
struct NativeResult;
struct NativeFault;
struct ParameterBytes;
enum NativeCallEnd : uint32_t;

// Slots in an area for maxArgs parameters: at least the four of the home area, rounded up to even.
inline uint32_t ArgumentAreaSlots(uint32_t maxArgs) {
  uint32_t slots = maxArgs < 4 ? 4 : maxArgs;
  return (slots + 1) & ~1u;
}

// The trampoline's two fixed areas (call_native.S): most calls fit the small one.
constexpr uint32_t kSmallCallSlots = CALL_SMALL_AREA / 8;
constexpr uint32_t kLargeCallSlots = CALL_LARGE_AREA / 8;

extern "C" {
// Call entry with the stack pointer at a copy of the slotCount slots of area (slotCount even, >= 4,
// at most 16 or 256). Slots 0-3 go to RCX, RDX, R8, R9 and also to XMM0-XMM3, so that float and
// double parameters reach both registers of their position (variadic callees read the integer one).
// Return 0, or 1 when the callee raised an exception that the guard catches (fault then says which).
uint64_t CallNativeSmall(const void* entry, const Slot* area, uint64_t slotCount, NativeResult* result,
                         NativeFault* fault);
uint64_t CallNativeLarge(const void* entry, const Slot* area, uint64_t slotCount, NativeResult* result,
                         NativeFault* fault);
}

inline bool CallNative(const void* entry, const Slot* area, uint64_t slotCount, NativeResult* result,
                       NativeFault* fault) {
  if (slotCount <= kSmallCallSlots) return CallNativeSmall(entry, area, slotCount, result, fault) != 0;
  return CallNativeLarge(entry, area, slotCount, result, fault) != 0;
}

// The call of a registered member. Every slot is one 8-byte stack cell here, whatever its letter,
// and both result registers are collected, so neither the letters nor the result letter matter;
// the caller owns the stack, so a callee cannot leave it unbalanced.
inline NativeCallEnd CallRegisteredFunction(const void* entry, const Slot* area, uint32_t slotCount, const char*,
                                            char, NativeResult* result, NativeFault* fault, ParameterBytes*) {
  return CallNative(entry, area, slotCount, result, fault) ? kCallFaulted : kCallReturned;
}
