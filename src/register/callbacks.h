// Script functions turned into native function pointers.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stddef.h>
#include <stdint.h>
#include "callback_thunk.h"
#include "module/handles.h"

class BridgeObject;
struct DualView;
struct ThunkSlot;

// A callback's record, in the process heap; its thunk lives in a slot of the thunk pool, whose
// immediate is the record's address.
struct CallbackRecord {
  IDispatch* scriptFunction;
  CallbackRecord* next;
  BridgeObject* owner;   // held by every dispatch of the callback, so that it outlives it
  uint8_t* thunk;        // the execute-read address native code calls
  uint8_t* thunkWrite;   // the same bytes through the pool's writable view
  uint8_t callerPops;    // cdecl: the native caller removes the parameters
  char returnLetter;
  uint8_t paramCount;
  char paramLetters[1];  // paramCount letters
};
static_assert(offsetof(CallbackRecord, returnLetter) == 5 * sizeof(void*) + 1, "the letters follow the pointers");
static_assert(offsetof(CallbackRecord, paramLetters) == offsetof(CallbackRecord, returnLetter) + 2,
              "parameter letters follow the count");

// Bytes of the heap block for a record with paramCount parameters (at most 255).
inline size_t CallbackRecordSize(uint32_t paramCount) { return offsetof(CallbackRecord, paramLetters) + paramCount; }

// What differs by architecture (src/arch/<arch>/callback_thunk.cpp).
// Readies a fresh pool section for its slots (on x64: its unwind data, registered once and never
// withdrawn); returns the offset of its first slot.
uint64_t PrepareThunkSection(const DualView& section);
// Writes the thunk template into the record's slot, patched for the record; its callerPops
// selects the cdecl return where the architecture has a choice.
void WriteCallbackThunk(const CallbackRecord* record);
// Turns the record's thunk into a stub that returns the failure value (0, 0.0; on x86 it still
// removes the declared parameters) at once, touches no record and runs no code of the DLL. The
// thunk's tail stays as it was, for a dispatch of the record still returning through it.
void RetireCallbackThunk(const CallbackRecord* record);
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

// For every record of a callbacks list, newest first: retires its thunk, releases its script
// function and frees the record. The thunk slots stay with the pool.
void ReleaseCallbacks(CallbackRecord* newest);

struct CallbackRecordsTraits {
  static CallbackRecord* Empty() { return nullptr; }
  static void Close(CallbackRecord* newest) { ReleaseCallbacks(newest); }
};
// An object's callback records, with the references they hold on their script functions.
using CallbackRecords = UniqueAny<CallbackRecord*, CallbackRecordsTraits>;
