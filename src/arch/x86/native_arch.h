// What the 32-bit build decides for itself; shared code reads these names, never the target.
#pragma once
#include <stdint.h>

// Width of the pointer-sized letters h and p, and of every address a member hands out.
constexpr unsigned kPointerBits = 32;
// The registration marker of this build under the ProgID's CLSID key, and that of the other one.
constexpr char kOwnRegistrationMarker[] = "x86";
constexpr char kOtherRegistrationMarker[] = "x64";

// A converted real as the type holds it. 64-bit integers are converted on the x87 unit, whose
// 80-bit registers would carry the unrounded value on into an exactness check; a trip through
// memory rounds it.
inline double RoundedReal(double value) {
  __asm__("" : "+m"(value));
  return value;
}
inline float RoundedReal(float value) {
  __asm__("" : "+m"(value));
  return value;
}

// The stack pointer of the calling code, for the room checks of Invoke and the callback dispatcher.
inline uintptr_t CurrentStackPointer() {
  uintptr_t pointer;
  __asm__ volatile("movl %%esp, %0" : "=r"(pointer));
  return pointer;
}

// Stack that must be left below Invoke and the callback dispatcher before they go deeper. The
// dispatcher's reserve holds what runs after it passes until the next Invoke checks: its own frame
// (up to 6 KB of arguments and cells for 255 parameters), one level of the script engine (about
// 3.5 KB), the failure report (a message box) and the engine raising the error; Invoke's adds its
// own frame (about 6 KB for a member of many parameters) and a native caller's frames before they
// reach a callback, so in a recursion through both it is always Invoke, whose error a script can
// catch, that fails first.
constexpr uintptr_t kCallbackStackReserve = 48 * 1024;
constexpr uintptr_t kInvokeStackReserve = kCallbackStackReserve + 24 * 1024;
