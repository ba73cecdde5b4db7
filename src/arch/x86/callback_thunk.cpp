// The x86 thunk patched for its record, its retirement, and the parameters gathered from the
// caller's stack words.
#include <stddef.h>
#include <string.h>
#include "native_call.h"
#include "register/callbacks.h"
#include "register/code_store.h"

static_assert(offsetof(CallbackRecord, returnLetter) == kRecordReturnLetterOffset,
              "CallbackEntry reads the result letter at this offset");

namespace {

// Bytes the callee removes: the parameters' for stdcall, none for cdecl. At most 255 parameters
// of two words: 2040 bytes, well within ret's 16 bits.
uint16_t PopBytes(const CallbackRecord* record) {
  uint16_t popBytes = 0;
  if (!record->callerPops) {
    for (uint32_t i = 0; i < record->paramCount; ++i) popBytes += TakesTwoStackWords(record->paramLetters[i]) ? 8 : 4;
  }
  return popBytes;
}

}  // namespace

// No unwind tables on x86: frames are walked by their frame pointers.
uint64_t PrepareThunkSection(const DualView&) { return 0; }

void WriteCallbackThunk(const CallbackRecord* record) {
  uint8_t* code = record->thunkWrite;
  memcpy(code, kThunkTemplate, kCallbackThunkSize);
  const uint32_t recordAddress = reinterpret_cast<uint32_t>(record);
  const uint32_t entryAddress = reinterpret_cast<uint32_t>(&CallbackEntry);
  const uint16_t popBytes = PopBytes(record);
  memcpy(code + kThunkRecordImmediate, &recordAddress, 4);
  memcpy(code + kThunkEntryImmediate, &entryAddress, 4);
  memcpy(code + kThunkPopImmediate, &popBytes, 2);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, kCallbackThunkSize);
}

void RetireCallbackThunk(const CallbackRecord* record) {
  const bool floating = record->returnLetter == 'f' || record->returnLetter == 'd';
  uint8_t bytes[8];
  memcpy(bytes, floating ? kRetiredFloatThunk : kRetiredThunk, sizeof bytes);
  const uint16_t popBytes = PopBytes(record);
  memcpy(bytes + (floating ? kRetiredFloatPopImmediate : kRetiredPopImmediate), &popBytes, 2);
  uint64_t stub;
  memcpy(&stub, bytes, sizeof stub);
  // One aligned 8-byte store: a thread entering the thunk meanwhile sees either the old first
  // bytes or the stub, never half of each.
  __atomic_store_n(reinterpret_cast<uint64_t*>(record->thunkWrite), stub, __ATOMIC_RELEASE);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, sizeof stub);
}

// The words above the native caller's return address, one or two per parameter by its letter,
// each into its own cell (the high half clear for one-word letters).
uint64_t* CallbackParameterCells(const CallbackRecord* record, void* entryStack, const uint64_t*, uint64_t* cells) {
  const uint32_t* word = static_cast<const uint32_t*>(entryStack) + 1;
  for (uint32_t i = 0; i < record->paramCount; ++i) {
    uint64_t cell = word[0];
    if (TakesTwoStackWords(record->paramLetters[i])) {
      cell |= static_cast<uint64_t>(word[1]) << 32;
      word += 2;
    } else {
      word += 1;
    }
    cells[i] = cell;
  }
  return cells;
}
