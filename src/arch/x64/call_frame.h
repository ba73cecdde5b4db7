/* The trampoline's frame as its guard reads it; shared by call_native.S and call_guard.cpp.
   Above the area of each routine lie the fault pointer (+0), the saved MXCSR (+8) and x87 control
   word (+12), and the frame's marker (+16): its own address XOR the routine's cookie, written for
   the time of the call, so that the guard of a stack overflow can find the innermost live frame. */
#pragma once

#define CALL_SMALL_AREA 128   /* 16 slots */
#define CALL_LARGE_AREA 2048  /* 256 slots */
#define CALL_FAULT_POINTER 0
#define CALL_MODES 8
#define CALL_MARKER 16
#define CALL_SMALL_COOKIE 0x484C424741544531 /* "HLBGATE1" */
#define CALL_LARGE_COOKIE 0x484C424741544532 /* "HLBGATE2" */
