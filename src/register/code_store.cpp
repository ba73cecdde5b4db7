// Executable memory of one object: dual-mapped sections cut into 16-byte aligned blocks by
// moving a cursor; their records in the process heap.
#include "register/code_store.h"
#include "module/module_state.h"
#include "object/bridge_object.h"

namespace {

// Computed in 64 bits, so that no size a caller can pass wraps around.
uint64_t RoundUp64(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Where the next block of the head would start, and whether size bytes fit behind it (in 64 bits:
// a size above 2^31 must never look like a fitting one).
bool HeadFits(const CodeChunk* head, uint32_t size) {
  return head != nullptr && RoundUp64(head->used, kCodeBlockAlignment) + size <= head->view.bytes;
}

CodeBlock CutFromHead(CodeChunk* head, uint32_t size) {
  const uint64_t offset = RoundUp64(head->used, kCodeBlockAlignment);
  head->used = offset + size;
  return {head->view.write + offset, head->view.exec + offset};
}

// A new chunk for size bytes, linked in front of the store; a failure when the system refuses.
Result<CodeChunk*> MakeChunk(BridgeObject* object, uint32_t size) {
  void* memory = HeapAlloc(g_module.processHeap, 0, sizeof(CodeChunk));
  if (memory == nullptr) return Fail(0, E_OUTOFMEMORY);
  Result<DualView> view = MapDualView(size);
  if (!view.ok()) {
    HeapFree(g_module.processHeap, 0, memory);
    return view.failure();
  }
  CodeChunk* chunk = static_cast<CodeChunk*>(memory);
  chunk->view = view.value();
  chunk->older = object->codeStore;
  chunk->used = 0;
  object->codeStore = chunk;
  return chunk;
}

}  // namespace

Result<DualView> MapDualView(uint64_t bytes) {
  const uint64_t total = RoundUp64(bytes == 0 ? 1 : bytes, kCodeSectionBytes);
  // In a 32-bit process a size near 4 GiB rounds past what SIZE_T holds: cut down to it, the
  // request would be granted a section far smaller than the block.
  if (total > static_cast<SIZE_T>(-1)) return Fail(0, E_OUTOFMEMORY);
  // The section itself may be both; each view gets only one of the two.
  UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE | SEC_COMMIT,
                                          static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), nullptr));
  if (!section) return Fail(0, E_OUTOFMEMORY);
  void* write = MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(total));
  if (write == nullptr) return Fail(0, E_OUTOFMEMORY);
  void* exec = MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, static_cast<SIZE_T>(total));
  if (exec == nullptr) {
    UnmapViewOfFile(write);
    return Fail(0, E_OUTOFMEMORY);
  }
  // The views keep the section alive; the handle is not needed any more.
  return DualView{static_cast<uint8_t*>(write), static_cast<uint8_t*>(exec), total};
}

void UnmapDualView(const DualView& view) {
  UnmapViewOfFile(view.exec);
  UnmapViewOfFile(view.write);
}

Result<CodeBlock> CodeStoreAlloc(BridgeObject* object, uint32_t size, CodeChunk** chunkOut) {
  ModuleLockGuard lock;
  CodeChunk* head = object->codeStore;
  if (!HeadFits(head, size)) {
    Result<CodeChunk*> made = MakeChunk(object, size);
    if (!made.ok()) return made.failure();
    head = made.value();
  }
  if (chunkOut != nullptr) *chunkOut = head;
  return CutFromHead(head, size);
}

void CodeStoreRelease(CodeChunk* head) {
  while (head != nullptr) {
    CodeChunk* older = head->older;
    UnmapDualView(head->view);
    HeapFree(g_module.processHeap, 0, head);
    head = older;
  }
}

// 0 when the multiple does not fit 32 bits; a unit of 0 leaves the value as it is.
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit) {
  if (unit == 0) return value;
  const uint64_t rounded = RoundUp64(value, unit);
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}
