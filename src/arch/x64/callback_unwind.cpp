// Unwind information of the callback thunks, so that a stack walk started inside a script
// function passes through the thunk to the native code that called it.
#include "register/callbacks.h"
#include "register/code_store.h"

namespace {

constexpr uint8_t kUnwindVersion = 1;      // no handler, no chained info
constexpr uint8_t kUnwindAllocSmall = 2;   // UWOP_ALLOC_SMALL: (info + 1) * 8 bytes

// The thunk's only stack change is "sub rsp, 0x28" ending at kThunkPrologSize; the stores into
// the caller's home slots before it do not move the stack. "add rsp, 0x28; ret" is a standard
// epilogue, which the unwinder recognises from the code itself.
constexpr uint8_t kThunkUnwindInfo[8] = {
    kUnwindVersion, kThunkPrologSize, 1, 0,  // version/flags, prolog size, one code, no frame register
    kThunkPrologSize, static_cast<uint8_t>(((kThunkStackAllocation / 8 - 1) << 4) | kUnwindAllocSmall),
    0, 0,  // the code array is padded to an even count
};

// Where in the section's first slot the unwind record lies (4-byte aligned; an offset of 0 could be
// taken for none).
constexpr DWORD kUnwindInfoOffset = 16;

}  // namespace

// Every thunk has the same shape, so one unwind record serves all the slots of a section. Unwind
// data is found by its 32-bit offset from the table's base, the section's execute-read view:
// it must lie within the 4 GiB above it, so it lives there, in the section's first slot (read
// only, never run). The table (one entry per slot) is registered once, before any slot is
// handed out, and never withdrawn: pool sections stay for the life of the process. It lives in
// pages of its own, read-only once filled, outside the heap that objects give back.
uint64_t PrepareThunkSection(const DualView& section) {
  memcpy(section.write + kUnwindInfoOffset, kThunkUnwindInfo, sizeof kThunkUnwindInfo);
  const uint32_t slots = static_cast<uint32_t>(section.bytes / kThunkSlotSize) - 1;
  const SIZE_T tableBytes = slots * sizeof(RUNTIME_FUNCTION);
  auto* table = static_cast<RUNTIME_FUNCTION*>(VirtualAlloc(nullptr, tableBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // Without the table a walk stops at the thunk; the callbacks themselves still work.
  if (table != nullptr) {
    for (uint32_t i = 0; i < slots; ++i) {
      const DWORD begin = (i + 1) * kThunkSlotSize;
      table[i].BeginAddress = begin;
      table[i].EndAddress = begin + kCallbackThunkSize;
      table[i].UnwindData = kUnwindInfoOffset;
    }
    DWORD previous;
    VirtualProtect(table, tableBytes, PAGE_READONLY, &previous);
    if (!RtlAddFunctionTable(table, slots, reinterpret_cast<DWORD64>(section.exec))) {
      VirtualFree(table, 0, MEM_RELEASE);
    }
  }
  return kThunkSlotSize;
}
