// Running test code with a chosen amount of the thread's stack left, for the stack room checks of
// Invoke and the callback dispatcher.
#pragma once
#include <windows.h>
#include <malloc.h>
#include <stdint.h>
#include <functional>
#include "native_arch.h"

namespace comtest {

// Bytes between the stack pointer of the caller and the low limit of the thread's stack.
__attribute__((noinline)) inline uintptr_t StackRoomHere() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return CurrentStackPointer() - low;
}

// Runs action with about `room` bytes of stack left: a block on this frame takes the rest. The
// frames of action and of what it calls take their share of the room before they reach the server.
__attribute__((noinline)) inline void WithStackRoom(uintptr_t room, const std::function<void()>& action) {
  uintptr_t left = StackRoomHere();
  if (left > room) {
    // alloca probes every page on the way down, as the stack must be grown.
    volatile char* filler = static_cast<volatile char*>(__builtin_alloca(left - room));
    filler[0] = 0;
  }
  action();
  __asm__ volatile("" ::: "memory");  // the block stays until action returns
}

}  // namespace comtest
