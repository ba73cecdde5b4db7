// Executable memory of one object: chunks from VirtualAlloc, cut into blocks by moving a cursor.
#include "register/code_store.h"
#include <string.h>
#include "module/module_state.h"
#include "object/bridge_object.h"

namespace {

constexpr uint64_t kHeaderBytes = sizeof(CodeChunk);

// Computed in 64 bits, so that no size a caller can pass wraps around.
uint64_t RoundUp64(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Whether the head chunk can serve size bytes (compared in 64 bits: a size above 2^31 must
// never look like a negative one).
bool HeadFits(const CodeChunk* head, uint32_t size) {
  return head != nullptr && static_cast<int64_t>(head->freeBytes) - static_cast<int64_t>(size) >= 0;
}

uint8_t* CutFromHead(CodeChunk* head, uint32_t size) {
  uint8_t* block = head->cursor;
  head->cursor += size;
  head->freeBytes -= static_cast<int32_t>(size);
  return block;
}

// A new chunk for size bytes, linked in front of the store; null when the system refuses.
CodeChunk* MakeChunk(BridgeObject* object, uint32_t size) {
  const uint64_t total = kHeaderBytes + size;
  // In a 32-bit process the header and a size near 4 GiB exceed what SIZE_T holds: cut down to
  // it, the request would be granted a chunk far smaller than the block.
  if (total > static_cast<SIZE_T>(-1)) return nullptr;
  void* region = VirtualAlloc(nullptr, static_cast<SIZE_T>(total), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  if (region == nullptr) return nullptr;
  CodeChunk* chunk = static_cast<CodeChunk*>(region);
  const uint64_t committed = RoundUp64(total, g_module.systemInfo.dwPageSize);
  chunk->older = object->codeStore;
  chunk->freeBytes = static_cast<int32_t>(committed - total);  // below one page
  chunk->cursor = static_cast<uint8_t*>(region) + total;
  memset(chunk->reserved, 0, sizeof chunk->reserved);
  object->codeStore = chunk;
  return chunk;
}

}  // namespace

Result<uint8_t*> CodeStoreAlloc(BridgeObject* object, uint32_t size, CodeChunk** chunkOut) {
  ModuleLockGuard lock;
  CodeChunk* head = object->codeStore;
  if (HeadFits(head, size)) {
    if (chunkOut != nullptr) *chunkOut = head;
    return CutFromHead(head, size);
  }
  CodeChunk* chunk = MakeChunk(object, size);
  if (chunk == nullptr) return Fail(0, E_OUTOFMEMORY);
  if (chunkOut != nullptr) *chunkOut = chunk;
  return reinterpret_cast<uint8_t*>(chunk) + kHeaderBytes;
}

void CodeStoreRelease(CodeChunk* head) {
  while (head != nullptr) {
    CodeChunk* older = head->older;
    VirtualFree(head, 0, MEM_RELEASE);
    head = older;
  }
}

// 0 when the multiple does not fit 32 bits; a unit of 0 leaves the value as it is.
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit) {
  if (unit == 0) return value;
  const uint64_t rounded = RoundUp64(value, unit);
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}
