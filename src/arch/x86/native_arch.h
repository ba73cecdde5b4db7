// What the 32-bit build decides for itself; shared code reads these names, never the target.
#pragma once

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

// Room the system keeps below a stack's last guard page for raising a stack overflow and running
// its handlers (one page here) when the thread asked for no more.
constexpr unsigned long kStackOverflowRoom = 0x1000;
