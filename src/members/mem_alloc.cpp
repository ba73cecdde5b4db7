// MemAlloc(size [, zeroFill]): a block of the process heap that the script owns until MemFree.
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "resources/message_ids.h"

namespace {

// HeapAlloc flags by zeroFill; other values are refused.
constexpr DWORD kAllocFlags[] = {0, HEAP_ZERO_MEMORY};

}  // namespace

Result<NativeResult> MemAllocMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const uint32_t size = static_cast<uint32_t>(area[0]);
  const uint32_t zeroFill = static_cast<uint32_t>(area[1]);
  if (zeroFill >= sizeof kAllocFlags / sizeof kAllocFlags[0]) {
    return ArgumentFailure(&scratch->detail, 2, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  }
  void* block = HeapAlloc(g_module.processHeap, kAllocFlags[zeroFill], size);
  if (block == nullptr) return Fail(0, E_OUTOFMEMORY);
  return NativeValue(reinterpret_cast<uint64_t>(block));
}
