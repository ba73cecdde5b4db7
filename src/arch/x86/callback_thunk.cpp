// The x86 thunk patched for its record, and the parameters gathered from the caller's stack words.
#include <stddef.h>
#include <string.h>
#include "native_call.h"
#include "register/callbacks.h"

static_assert(offsetof(CallbackRecord, returnLetter) == kRecordReturnLetterOffset,
              "CallbackEntry reads the result letter at this offset");

// No unwind tables on x86: frames are walked by their frame pointers.
uint32_t CallbackBlockSize(uint32_t paramCount) {
  return static_cast<uint32_t>(offsetof(CallbackRecord, paramLetters)) + paramCount;
}
void AddCallbackUnwind(CallbackRecord*) {}
void RemoveCallbackUnwind(CallbackRecord*) {}

void WriteCallbackThunk(CallbackRecord* record, bool callerPops) {
  memcpy(record->thunk, kThunkTemplate, kCallbackThunkSize);
  const uint32_t recordAddress = reinterpret_cast<uint32_t>(record);
  const uint32_t entryAddress = reinterpret_cast<uint32_t>(&CallbackEntry);
  // At most 255 parameters of two words: 2040 bytes, well within ret's 16 bits.
  uint16_t popBytes = 0;
  if (!callerPops) {
    for (uint32_t i = 0; i < record->paramCount; ++i) popBytes += TakesTwoStackWords(record->paramLetters[i]) ? 8 : 4;
  }
  memcpy(record->thunk + kThunkRecordImmediate, &recordAddress, 4);
  memcpy(record->thunk + kThunkEntryImmediate, &entryAddress, 4);
  memcpy(record->thunk + kThunkPopImmediate, &popBytes, 2);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, kCallbackThunkSize);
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
