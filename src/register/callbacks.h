// Script functions turned into native function pointers.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>

constexpr uint32_t kCallbackThunkSize = 54;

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

class BridgeObject;

// Destruction step of the object: releases every callback's script function, newest first,
// and whatever the system was told about the thunks. The records themselves go with the code store.
void ReleaseCallbacks(BridgeObject* object);
