// Script functions turned into native function pointers.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stddef.h>
#include <stdint.h>
#include "module/handles.h"

constexpr uint32_t kCallbackThunkSize = 54;
// Thunk offsets of the two patched 8-byte immediates.
constexpr uint32_t kThunkRecordImmediate = 0x16;
constexpr uint32_t kThunkEntryImmediate = 0x23;
// Thunk offsets that its unwind information describes.
constexpr uint8_t kThunkPrologSize = 0x2F;  // just past "sub rsp, 0x28"
constexpr uint8_t kThunkStackAllocation = 0x28;
// What CallbackEntry saves of XMM0 to XMM3: the low 8 bytes of each.
constexpr uint32_t kSavedXmmCount = 4;

struct CallbackRecord {
  IDispatch* scriptFunction;
  CallbackRecord* next;
  uint8_t thunk[kCallbackThunkSize];
  char returnLetter;
  uint8_t paramCount;
  char paramLetters[1];  // paramCount letters
};
static_assert(offsetof(CallbackRecord, thunk) == 16, "thunk follows the two pointers");
static_assert(offsetof(CallbackRecord, returnLetter) == 70, "letters follow the thunk");
static_assert(offsetof(CallbackRecord, paramLetters) == 72, "parameter letters follow the count");

// Behind the letters, in the same code-store block: what the system's stack walker needs to pass
// through the thunk (one function-table entry and its unwind codes). 4-byte aligned, so the block
// reserves up to 3 bytes of padding in front of it.
struct CallbackUnwind {
  RUNTIME_FUNCTION function;
  uint8_t unwindInfo[8];  // version/flags, prolog size, code count, frame register, two code slots
};

// Bytes of the code-store block for a record with paramCount parameters (at most 255).
inline uint32_t CallbackBlockSize(uint32_t paramCount) {
  return static_cast<uint32_t>(offsetof(CallbackRecord, paramLetters)) + paramCount + 3 +
         static_cast<uint32_t>(sizeof(CallbackUnwind));
}

// Where a record's unwind data lies inside its block.
CallbackUnwind* CallbackUnwindOf(CallbackRecord* record);
// Fills the record's unwind data and tells the system about it; RemoveCallbackUnwind withdraws it.
void AddCallbackUnwind(CallbackRecord* record);
void RemoveCallbackUnwind(CallbackRecord* record);

extern "C" {
// Assembly entry that every thunk calls: keeps XMM0 to XMM3 as the native caller left them,
// runs DispatchCallback and hands its result back in both RAX and XMM0.
void CallbackEntry();
// record: the thunk's record; entryStack: the stack pointer at thunk entry (the native caller's
// return address; parameter i lies at entryStack[1 + i]); savedXmm: XMM0 to XMM3 at entry.
// Returns the native result bits (a float in the low 32 bits, a double in all 64), 0 on failure.
uint64_t DispatchCallback(CallbackRecord* record, uint64_t* entryStack, const uint64_t* savedXmm);
}

// Releases the script function of every record of a callbacks list, newest first, and whatever
// the system was told about their thunks. The records themselves go with the code store.
void ReleaseCallbacks(CallbackRecord* newest);

struct CallbackReferencesTraits {
  static CallbackRecord* Empty() { return nullptr; }
  static void Close(CallbackRecord* newest) { ReleaseCallbacks(newest); }
};
// The references that an object's callback records hold on their script functions.
using CallbackReferences = UniqueAny<CallbackRecord*, CallbackReferencesTraits>;
