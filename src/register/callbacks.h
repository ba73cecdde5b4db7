// Script functions turned into native function pointers.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stddef.h>
#include <stdint.h>
#include "callback_thunk.h"
#include "module/handles.h"

struct CallbackRecord {
  IDispatch* scriptFunction;
  CallbackRecord* next;
  uint8_t thunk[kCallbackThunkSize];
  char returnLetter;
  uint8_t paramCount;
  char paramLetters[1];  // paramCount letters
};
static_assert(offsetof(CallbackRecord, thunk) == 2 * sizeof(void*), "thunk follows the two pointers");
static_assert(offsetof(CallbackRecord, returnLetter) == offsetof(CallbackRecord, thunk) + kCallbackThunkSize,
              "letters follow the thunk");
static_assert(offsetof(CallbackRecord, paramLetters) == offsetof(CallbackRecord, returnLetter) + 2,
              "parameter letters follow the count");

// What differs by architecture (src/arch/<arch>/callback_thunk.cpp).
// Bytes of the code-store block for a record with paramCount parameters (at most 255).
uint32_t CallbackBlockSize(uint32_t paramCount);
// Copies the thunk template into a record whose letters are written and patches it for the
// record; callerPops selects the cdecl return where the architecture has a choice.
void WriteCallbackThunk(CallbackRecord* record, bool callerPops);
// Tells the system's stack walker about the thunk where it needs to know; RemoveCallbackUnwind
// withdraws it.
void AddCallbackUnwind(CallbackRecord* record);
void RemoveCallbackUnwind(CallbackRecord* record);
// One 8-byte cell per parameter, in parameter order, from what the native caller passed: the
// entry stack and the saved floating registers. cells has room for the count when
// kCallbackParametersCopied; otherwise the cells are the caller's own stack and it is unused.
uint64_t* CallbackParameterCells(const CallbackRecord* record, void* entryStack, const uint64_t* savedXmm,
                                 uint64_t* cells);

extern "C" {
// Assembly entry that every thunk calls (src/arch/<arch>/callback_entry.S): keeps what the native
// caller passed in registers, runs DispatchCallback and hands its result back where the
// architecture's convention wants it.
void CallbackEntry();
// record: the thunk's record; entryStack: the stack pointer at thunk entry (the native caller's
// return address, the parameters above it); savedXmm: XMM0 to XMM3 at entry on x64, null on x86.
// Returns the native result bits (a float in the low 32 bits, a double in all 64), 0 on failure.
uint64_t DispatchCallback(CallbackRecord* record, void* entryStack, const uint64_t* savedXmm);
}

class BridgeObject;
// Behind the architecture's block, pointer-aligned: the object that registered the record, whose
// turn a callback takes (the record's layout in front of it stays as the thunks know it).
inline uint32_t CallbackBlockWithOwnerSize(uint32_t paramCount) {
  return CallbackBlockSize(paramCount) + 2 * sizeof(void*) - 1;
}
inline BridgeObject** CallbackOwnerSlot(const CallbackRecord* record) {
  uintptr_t end = reinterpret_cast<uintptr_t>(record) + CallbackBlockSize(record->paramCount);
  return reinterpret_cast<BridgeObject**>((end + sizeof(void*) - 1) & ~static_cast<uintptr_t>(sizeof(void*) - 1));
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
