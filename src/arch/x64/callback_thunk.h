// The x64 callback thunk: the bytes of every live callback's slot in the thunk pool.
#pragma once
#include <stdint.h>

constexpr uint32_t kCallbackThunkSize = 54;
// Bytes of one pool slot: the thunk rounded up to the 16-byte alignment of blocks.
constexpr uint32_t kThunkSlotSize = 64;
// Offset in the thunk where CallbackEntry returns to ("add rsp, 0x28; ret"), which retirement
// leaves in place.
constexpr uint32_t kThunkReturnOffset = 0x31;
// Thunk offsets of the two patched 8-byte immediates.
constexpr uint32_t kThunkRecordImmediate = 0x16;
constexpr uint32_t kThunkEntryImmediate = 0x23;
// Thunk offsets that its unwind information describes.
constexpr uint8_t kThunkPrologSize = 0x2F;  // just past "sub rsp, 0x28"
constexpr uint8_t kThunkStackAllocation = 0x28;
// What CallbackEntry saves of XMM0 to XMM3: the low 8 bytes of each.
constexpr uint32_t kSavedXmmCount = 4;
// The parameters are read where the native caller left them (home slots and stack): no copy.
constexpr bool kCallbackParametersCopied = false;

// The four integer parameter registers into their home slots, then CallbackEntry(record, entry
// stack pointer) with a fresh home area.
inline constexpr uint8_t kThunkTemplate[kCallbackThunkSize] = {
    0x48, 0x89, 0x4C, 0x24, 0x08,  // mov [rsp+8], rcx
    0x48, 0x89, 0x54, 0x24, 0x10,  // mov [rsp+0x10], rdx
    0x4C, 0x89, 0x44, 0x24, 0x18,  // mov [rsp+0x18], r8
    0x4C, 0x89, 0x4C, 0x24, 0x20,  // mov [rsp+0x20], r9
    0x48, 0xB9, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rcx, record (patched at 0x16)
    0x48, 0x89, 0xE2,                    // mov rdx, rsp
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, CallbackEntry (patched at 0x23)
    0x48, 0x83, 0xEC, 0x28,              // sub rsp, 0x28
    0xFF, 0xD0,                          // call rax
    0x48, 0x83, 0xC4, 0x28,              // add rsp, 0x28
    0xC3,                                // ret
};

// What a retired thunk starts with, written as one aligned 8-byte store over the first bytes:
// both result registers cleared, back to the caller. The stack was not touched, so a stdcall
// and a cdecl caller alike find it as they left it.
inline constexpr uint8_t kRetiredThunk[8] = {
    0x31, 0xC0,        // xor eax, eax (clears all of RAX)
    0x0F, 0x57, 0xC0,  // xorps xmm0, xmm0 (0.0 for a float or double result)
    0xC3,              // ret
    0xCC, 0xCC,        // int3: never reached
};
static_assert(sizeof kRetiredThunk <= kThunkReturnOffset, "retirement leaves the thunk's tail alone");

// Whether the template holds the given bytes at offset, and zeros for a patched immediate.
constexpr bool ThunkBytesAre(uint32_t offset, const uint8_t (&bytes)[2]) {
  return kThunkTemplate[offset] == bytes[0] && kThunkTemplate[offset + 1] == bytes[1];
}
constexpr bool ThunkImmediateEmpty(uint32_t offset, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    if (offset + i >= kCallbackThunkSize || kThunkTemplate[offset + i] != 0) return false;
  }
  return true;
}
static_assert(ThunkBytesAre(kThunkRecordImmediate - 2, {0x48, 0xB9}) && ThunkImmediateEmpty(kThunkRecordImmediate, 8),
              "the record address is the immediate of mov rcx");
static_assert(ThunkBytesAre(kThunkEntryImmediate - 2, {0x48, 0xB8}) && ThunkImmediateEmpty(kThunkEntryImmediate, 8),
              "the entry address is the immediate of mov rax");
static_assert(ThunkBytesAre(kThunkReturnOffset - 2, {0xFF, 0xD0}) && kThunkTemplate[kThunkReturnOffset] == 0x48,
              "CallbackEntry returns behind call rax");
static_assert(ThunkBytesAre(kThunkPrologSize - 4, {0x48, 0x83}) && kThunkTemplate[kThunkPrologSize - 2] == 0xEC &&
                  kThunkTemplate[kThunkPrologSize - 1] == kThunkStackAllocation,
              "the prolog ends with sub rsp, kThunkStackAllocation");
