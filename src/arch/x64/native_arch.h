// What the 64-bit build decides for itself; shared code reads these names, never the target.
#pragma once

// Width of the pointer-sized letters h and p, and of every address a member hands out.
constexpr unsigned kPointerBits = 64;
// The registration marker of this build under the ProgID's CLSID key, and that of the other one.
constexpr char kOwnRegistrationMarker[] = "x64";
constexpr char kOtherRegistrationMarker[] = "x86";

// A converted real as the type holds it. SSE conversions round at once: nothing to do.
inline double RoundedReal(double value) { return value; }
inline float RoundedReal(float value) { return value; }

// Room the system keeps below a stack's last guard page for raising a stack overflow and running
// its handlers (two pages here) when the thread asked for no more.
constexpr unsigned long kStackOverflowRoom = 0x2000;
