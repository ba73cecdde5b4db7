// What a process holds at one moment, for the tests that run a workload many times and check that
// nothing stays behind: process-heap blocks, kernel handles, free thread-local slots and the
// executable memory the server maps.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace comtest {

struct ProcessFigures {
  uint64_t heapBusyBytes = 0;    // sum of the busy blocks' sizes on GetProcessHeap()
  uint64_t heapBusyBlocks = 0;   // their number
  DWORD handles = 0;             // open kernel handles
  DWORD freeTlsSlots = 0;        // TlsAlloc succeeds this many times before TLS_OUT_OF_INDEXES
  uint64_t executableBytes = 0;  // committed executable memory outside loaded images
  uint64_t executableRegions = 0;
};

// Takes every figure; allocates nothing on the process heap itself.
ProcessFigures TakeProcessFigures();

// "heap +123 B (+2 blocks), handles +0, TLS free -1, executable +0 B in +0 regions"
std::string DescribeChange(const ProcessFigures& before, const ProcessFigures& after);

// Turns off oleaut32's cache of freed strings where the runtime offers the switch (SetOaNoCache),
// so that a freed BSTR leaves the heap at once; true when it was turned off.
bool DisableStringCache();

// The allocation state of the region that holds address (MEM_FREE once it is released).
DWORD RegionState(const void* address);

}  // namespace comtest
