// The process-wide pool of callback thunk slots. Native code may keep a thunk's address forever,
// so a slot is never given to a second callback and its memory is never given back, not even
// when the DLL unloads: a retired slot is a self-contained stub that needs no code of the DLL.
#pragma once
#include <stdint.h>
#include "object/failure.h"

// One slot: where its bytes are written and the address native code calls.
struct ThunkSlot {
  uint8_t* write;
  uint8_t* exec;
};

// A fresh slot of kThunkSlotSize bytes (zero-filled), from the current pool section or a new one.
Result<ThunkSlot> TakeThunkSlot();
