// MemFree(address): gives a process-heap block back; 0 does nothing. Never fails.
#include "module/module_state.h"
#include "object/builtin_members.h"

Result<NativeResult> MemFreeMember(BridgeObject*, CallScratch*, VARIANT*, const Slot* area) {
  void* block = reinterpret_cast<void*>(area[0]);
  if (block != nullptr) HeapFree(g_module.processHeap, 0, block);
  return NativeValue(0);
}
