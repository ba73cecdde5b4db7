// The x86 callback thunk: the bytes of every live callback's slot in the thunk pool.
#pragma once
#include <stdint.h>

constexpr uint32_t kCallbackThunkSize = 15;
// Bytes of one pool slot: the thunk rounded up to the 16-byte alignment of blocks.
constexpr uint32_t kThunkSlotSize = 16;
// Offset in the thunk where CallbackEntry returns to ("ret n"), which retirement leaves in place.
constexpr uint32_t kThunkReturnOffset = 12;
// Thunk offsets of the patched immediates: two 4-byte addresses and the 2-byte count of "ret".
constexpr uint32_t kThunkRecordImmediate = 1;
constexpr uint32_t kThunkEntryImmediate = 6;
constexpr uint32_t kThunkPopImmediate = 13;
// The parameters lie on the stack in 4-byte words; the dispatcher wants one 8-byte cell each.
constexpr bool kCallbackParametersCopied = true;
// Where CallbackEntry finds the record's result letter (checked against the record's layout).
constexpr uint32_t kRecordReturnLetterOffset = 21;

// CallbackEntry(ECX = record), then "ret n": n is the parameters' bytes for stdcall (the callee
// pops), 0 for cdecl. Calling through the thunk keeps the native caller's return address at a
// fixed place for the entry, which finds the parameters above it.
inline constexpr uint8_t kThunkTemplate[kCallbackThunkSize] = {
    0xB9, 0, 0, 0, 0,  // mov ecx, record (patched at 1)
    0xB8, 0, 0, 0, 0,  // mov eax, CallbackEntry (patched at 6)
    0xFF, 0xD0,        // call eax
    0xC2, 0, 0,        // ret n (patched at 13)
};

// A retired thunk, written as one aligned 8-byte store over the first bytes: a zero result in
// EDX:EAX, for a float or double result 0.0 on the x87 stack too (the caller pops one value),
// and the same "ret n" as the live thunk, n patched at the given offset.
inline constexpr uint8_t kRetiredThunk[8] = {
    0x31, 0xC0,        // xor eax, eax
    0x99,              // cdq: EDX = 0, the sign of EAX
    0xC2, 0, 0,        // ret n (patched at 4)
    0xCC, 0xCC,        // int3: never reached
};
inline constexpr uint8_t kRetiredFloatThunk[8] = {
    0xD9, 0xEE,        // fldz: the 0.0 a floating result is taken from
    0x31, 0xC0,        // xor eax, eax
    0x99,              // cdq
    0xC2, 0, 0,        // ret n (patched at 6)
};
constexpr uint32_t kRetiredPopImmediate = 4;
constexpr uint32_t kRetiredFloatPopImmediate = 6;
static_assert(sizeof kRetiredThunk <= kThunkReturnOffset, "retirement leaves the thunk's tail alone");
static_assert(kRetiredThunk[kRetiredPopImmediate - 1] == 0xC2 && kRetiredFloatThunk[kRetiredFloatPopImmediate - 1] == 0xC2,
              "the pop counts are the immediates of ret n");

constexpr bool ThunkImmediateEmpty(uint32_t offset, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    if (offset + i >= kCallbackThunkSize || kThunkTemplate[offset + i] != 0) return false;
  }
  return true;
}
static_assert(kThunkTemplate[kThunkRecordImmediate - 1] == 0xB9 && ThunkImmediateEmpty(kThunkRecordImmediate, 4),
              "the record address is the immediate of mov ecx");
static_assert(kThunkTemplate[kThunkEntryImmediate - 1] == 0xB8 && ThunkImmediateEmpty(kThunkEntryImmediate, 4),
              "the entry address is the immediate of mov eax");
static_assert(kThunkTemplate[kThunkPopImmediate - 1] == 0xC2 && ThunkImmediateEmpty(kThunkPopImmediate, 2) &&
                  kThunkPopImmediate + 2 == kCallbackThunkSize,
              "the thunk ends with ret n");
static_assert(kThunkPopImmediate - 1 == kThunkReturnOffset, "CallbackEntry returns to ret n");
