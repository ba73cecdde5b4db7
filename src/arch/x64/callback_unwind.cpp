// Unwind information of the callback thunks, so that a stack walk started inside a script
// function passes through the thunk to the native code that called it.
#include "register/callbacks.h"

// Behind the letters, in the same code-store block: what the system's stack walker needs to pass
// through the thunk (one function-table entry and its unwind codes). 4-byte aligned, so the block
// reserves up to 3 bytes of padding in front of it.
struct CallbackUnwind {
  RUNTIME_FUNCTION function;
  uint8_t unwindInfo[8];  // version/flags, prolog size, code count, frame register, two code slots
};

namespace {

constexpr uint8_t kUnwindVersion = 1;      // no handler, no chained info
constexpr uint8_t kUnwindAllocSmall = 2;   // UWOP_ALLOC_SMALL: (info + 1) * 8 bytes

// Where a record's unwind data lies inside its block.
CallbackUnwind* CallbackUnwindOf(CallbackRecord* record) {
  uintptr_t end = reinterpret_cast<uintptr_t>(record->paramLetters) + record->paramCount;
  return reinterpret_cast<CallbackUnwind*>((end + 3) & ~static_cast<uintptr_t>(3));
}

}  // namespace

uint32_t CallbackBlockSize(uint32_t paramCount) {
  return static_cast<uint32_t>(offsetof(CallbackRecord, paramLetters)) + paramCount + 3 +
         static_cast<uint32_t>(sizeof(CallbackUnwind));
}

// The thunk's only stack change is "sub rsp, 0x28" ending at kThunkPrologSize; the stores into
// the caller's home slots before it do not move the stack. "add rsp, 0x28; ret" is a standard
// epilogue, which the unwinder recognises from the code itself.
void AddCallbackUnwind(CallbackRecord* record) {
  CallbackUnwind* unwind = CallbackUnwindOf(record);
  const uintptr_t base = reinterpret_cast<uintptr_t>(record);
  unwind->unwindInfo[0] = kUnwindVersion;
  unwind->unwindInfo[1] = kThunkPrologSize;
  unwind->unwindInfo[2] = 1;  // one unwind code
  unwind->unwindInfo[3] = 0;  // no frame register
  unwind->unwindInfo[4] = kThunkPrologSize;
  unwind->unwindInfo[5] = static_cast<uint8_t>(((kThunkStackAllocation / 8 - 1) << 4) | kUnwindAllocSmall);
  unwind->unwindInfo[6] = 0;  // the code array is padded to an even count
  unwind->unwindInfo[7] = 0;
  unwind->function.BeginAddress = static_cast<DWORD>(offsetof(CallbackRecord, thunk));
  unwind->function.EndAddress = static_cast<DWORD>(offsetof(CallbackRecord, thunk) + kCallbackThunkSize);
  unwind->function.UnwindData = static_cast<DWORD>(reinterpret_cast<uintptr_t>(unwind->unwindInfo) - base);
  // Without the table the walk stops at the thunk; the callback itself still works.
  RtlAddFunctionTable(&unwind->function, 1, base);
}

void RemoveCallbackUnwind(CallbackRecord* record) { RtlDeleteFunctionTable(&CallbackUnwindOf(record)->function); }
