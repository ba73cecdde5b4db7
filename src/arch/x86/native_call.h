// The native call frame of 32-bit Windows: every parameter on the stack in 4-byte words, the
// first at the lowest address; m, q and d take two words (low half first), everything else one.
// The shared code still fills one 8-byte slot per parameter; the trampoline lays them into words.
#pragma once
#include <stdint.h>

using Slot = uint64_t;
struct NativeResult;
struct NativeFault;
struct ParameterBytes;
enum NativeCallEnd : uint32_t;

// One slot per parameter: no home area, no pairing.
inline uint32_t ArgumentAreaSlots(uint32_t maxArgs) { return maxArgs; }

// Letters whose value fills two stack words; output letters pass a pointer, one word.
inline bool TakesTwoStackWords(char letter) { return letter == 'm' || letter == 'q' || letter == 'd'; }

extern "C" {
// Calls entry with the count slots of area laid out as stack words by letters (one letter per
// slot), the stack 16-byte aligned at the call. ESP is restored from a saved register after the
// call, so callee-pops (stdcall) and caller-pops (cdecl) functions both return correctly. EAX goes
// to result->integer with EDX above it; for returnLetter 'f' or 'd' ST0 is popped into
// result->floating, so the x87 stack is empty afterwards. Returns a NativeCallEnd: the fault, or
// the bytes of a callee that removed neither none nor all of its declared parameters, say more.
uint32_t CallNative(const void* entry, const Slot* area, uint32_t count, NativeResult* result, const char* letters,
                    char returnLetter, NativeFault* fault, ParameterBytes* bytes);
}

inline NativeCallEnd CallRegisteredFunction(const void* entry, const Slot* area, uint32_t slotCount,
                                            const char* letters, char returnLetter, NativeResult* result,
                                            NativeFault* fault, ParameterBytes* bytes) {
  return static_cast<NativeCallEnd>(CallNative(entry, area, slotCount, result, letters, returnLetter, fault, bytes));
}
