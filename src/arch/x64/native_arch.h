// What the 64-bit build decides for itself; shared code reads these names, never the target.
#pragma once
#include <stdint.h>

// Width of the pointer-sized letters h and p, and of every address a member hands out.
constexpr unsigned kPointerBits = 64;
// The registration marker of this build under the ProgID's CLSID key, and that of the other one.
constexpr char kOwnRegistrationMarker[] = "x64";
constexpr char kOtherRegistrationMarker[] = "x86";

// A converted real as the type holds it. SSE conversions round at once: nothing to do.
inline double RoundedReal(double value) { return value; }
inline float RoundedReal(float value) { return value; }

// The stack pointer of the calling code, for the room checks of Invoke and the callback dispatcher.
inline uintptr_t CurrentStackPointer() {
  uintptr_t pointer;
  __asm__ volatile("movq %%rsp, %0" : "=r"(pointer));
  return pointer;
}

// The calling thread's identifier, read from its thread block (offset 0x48) as GetCurrentThreadId
// does, without the call: the turn's checks run on every registered call and callback.
inline unsigned long CurrentThreadIdentifier() {
  unsigned long identifier;
  __asm__("movl %%gs:0x48, %0" : "=r"(identifier));
  return identifier;
}

// Stack that must be left below Invoke and the callback dispatcher before they go deeper. Measured
// under Wine 8: one level of a script -> Invoke -> CallWindowProcW -> callback -> script recursion
// takes 6.4 KB in JScript, 4.5 KB in VBScript, 4.4 KB with a C++ function object (of which Invoke,
// the call and the dispatcher are 2.5 KB); Invoke's frame for a member of more than 16 parameter
// slots is 8.5 KB; the message box of a failed callback needs 16 to 24 KB. The dispatcher's reserve
// holds that box, or its own frame (up to 6 KB of arguments for 255 parameters) and a level of the
// engine until the next Invoke refuses and the engine raises the error. Invoke's adds its largest
// frame and a native caller's frames up to the callback, so a recursion through both always ends
// in Invoke, whose error the script can catch, and never in the dispatcher.
constexpr uintptr_t kCallbackStackReserve = 64 * 1024;
constexpr uintptr_t kInvokeStackReserve = kCallbackStackReserve + 32 * 1024;

// Room the system keeps below a stack's last guard page for raising a stack overflow and running
// its handlers (two pages here) when the thread asked for no more.
constexpr unsigned long kStackOverflowRoom = 0x2000;
