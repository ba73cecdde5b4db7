// The x64 thunk patched for its record, its retirement, and the parameters where the x64 caller
// left them.
#include <string.h>
#include "register/callbacks.h"

void WriteCallbackThunk(const CallbackRecord* record) {
  uint8_t* code = record->thunkWrite;
  memcpy(code, kThunkTemplate, kCallbackThunkSize);
  const uint64_t recordAddress = reinterpret_cast<uint64_t>(record);
  const uint64_t entryAddress = reinterpret_cast<uint64_t>(&CallbackEntry);
  memcpy(code + kThunkRecordImmediate, &recordAddress, 8);
  memcpy(code + kThunkEntryImmediate, &entryAddress, 8);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, kCallbackThunkSize);
}

void RetireCallbackThunk(const CallbackRecord* record) {
  uint64_t stub;
  memcpy(&stub, kRetiredThunk, sizeof stub);
  // One aligned store: a thread entering the thunk meanwhile sees either the old first bytes or
  // the stub, never half of each.
  __atomic_store_n(reinterpret_cast<uint64_t*>(record->thunkWrite), stub, __ATOMIC_RELEASE);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, sizeof stub);
}

// The thunk stored the four integer registers into the home slots, so parameter i lies at
// entryStack[1 + i]. Floating parameters among the first four arrive in XMM0 to XMM3 by
// position instead, and are put into their home slots.
uint64_t* CallbackParameterCells(const CallbackRecord* record, void* entryStack, const uint64_t* savedXmm,
                                 uint64_t*) {
  uint64_t* slots = static_cast<uint64_t*>(entryStack) + 1;
  uint32_t registers = record->paramCount < kSavedXmmCount ? record->paramCount : kSavedXmmCount;
  for (uint32_t i = 0; i < registers; ++i) {
    char letter = record->paramLetters[i];
    if (letter == 'd') {
      slots[i] = savedXmm[i];
    } else if (letter == 'f') {
      memcpy(&slots[i], &savedXmm[i], 4);
    }
  }
  return slots;
}
