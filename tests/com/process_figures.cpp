#include "com/process_figures.h"
#include <stdio.h>

namespace comtest {

namespace {

void WalkProcessHeap(ProcessFigures* figures) {
  HANDLE heap = GetProcessHeap();
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
      figures->heapBusyBytes += entry.cbData;
      figures->heapBusyBlocks += 1;
    }
  }
  HeapUnlock(heap);
}

// Every free slot taken once and given back; a fixed array, so the probe allocates nothing.
DWORD CountFreeTlsSlots() {
  static DWORD taken[4096];
  DWORD count = 0;
  while (count < sizeof taken / sizeof taken[0]) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    taken[count++] = index;
  }
  for (DWORD i = 0; i < count; ++i) TlsFree(taken[i]);
  return count;
}

// Wine answers GetProcessHandleCount with 0; there the handle values are probed instead: every
// value from the first up to 4096 slots above the lowest free one (where a fresh handle lands).
DWORD CountOpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const uintptr_t limit = reinterpret_cast<uintptr_t>(fresh) + 4 * 4096;
  CloseHandle(fresh);
  for (uintptr_t value = 4; value <= limit; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

void WalkExecutableMemory(ProcessFigures* figures) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  auto address = static_cast<const uint8_t*>(info.lpMinimumApplicationAddress);
  auto end = static_cast<const uint8_t*>(info.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (address < end) {
    // Wine answers nothing for some ranges it keeps for itself (in a long 32-bit run, below
    // memory mapped later): the walk steps over them instead of ending there.
    if (VirtualQuery(address, &region, sizeof region) != sizeof region) {
      address = reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(address) | 0xFFFF) + 1);
      continue;
    }
    // Executable memory that is no loaded image: what VirtualAlloc or a mapped section gives.
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (region.State == MEM_COMMIT && region.Type != MEM_IMAGE && (region.Protect & executable) != 0) {
      figures->executableBytes += region.RegionSize;
      figures->executableRegions += 1;
    }
    address = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
  }
}

int64_t Change(uint64_t from, uint64_t to) { return static_cast<int64_t>(to) - static_cast<int64_t>(from); }

}  // namespace

ProcessFigures TakeProcessFigures() {
  ProcessFigures figures;
  // The probes first: the first use of an expansion slot gives the thread its slot array (8 KB
  // of heap under Wine), which the heap walk must already see.
  figures.freeTlsSlots = CountFreeTlsSlots();
  figures.handles = CountOpenHandles();
  WalkExecutableMemory(&figures);
  WalkProcessHeap(&figures);
  return figures;
}

std::string DescribeChange(const ProcessFigures& before, const ProcessFigures& after) {
  char text[256];
  snprintf(text, sizeof text, "heap %+lld B (%+lld blocks), handles %+lld, free TLS slots %+lld, executable %+lld B in %+lld regions",
           static_cast<long long>(Change(before.heapBusyBytes, after.heapBusyBytes)),
           static_cast<long long>(Change(before.heapBusyBlocks, after.heapBusyBlocks)),
           static_cast<long long>(Change(before.handles, after.handles)),
           static_cast<long long>(Change(before.freeTlsSlots, after.freeTlsSlots)),
           static_cast<long long>(Change(before.executableBytes, after.executableBytes)),
           static_cast<long long>(Change(before.executableRegions, after.executableRegions)));
  return text;
}

bool DisableStringCache() {
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  auto off = reinterpret_cast<void(WINAPI*)()>(
      reinterpret_cast<void*>(oleaut != nullptr ? GetProcAddress(oleaut, "SetOaNoCache") : nullptr));
  if (off == nullptr) return false;
  off();
  return true;
}

DWORD RegionState(const void* address) {
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQuery(address, &region, sizeof region) != sizeof region) return 0;
  return region.State;
}

}  // namespace comtest
