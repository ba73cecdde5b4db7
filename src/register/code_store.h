// Executable memory that is never writable where it runs: sections mapped twice, a writable view
// to put code in and an execute-read view to run it from. The bookkeeping lives in the heap.
#pragma once
#include <stdint.h>
#include "module/handles.h"
#include "object/failure.h"

class BridgeObject;

// Blocks start at multiples of this many bytes.
constexpr uint32_t kCodeBlockAlignment = 16;
// Sections come in the system's allocation granularity (64 KiB): one serves many blocks.
constexpr uint32_t kCodeSectionBytes = 64 * 1024;

// The two views of one section: the same bytes at two addresses.
struct DualView {
  uint8_t* write;  // PAGE_READWRITE
  uint8_t* exec;   // PAGE_EXECUTE_READ
  uint64_t bytes;
};
// A section of at least bytes (rounded up to kCodeSectionBytes), zero-filled, mapped twice.
Result<DualView> MapDualView(uint64_t bytes);
void UnmapDualView(const DualView& view);

// One block: where to write it and where it runs.
struct CodeBlock {
  uint8_t* write;
  uint8_t* exec;
};

// One section of an object's store (a heap record, never inside the section).
struct CodeChunk {
  DualView view;
  CodeChunk* older;
  uint64_t used;  // bytes from the start already handed out, alignment included
};

// A block of size bytes from the object's head chunk, or from a new chunk. chunkOut, when given,
// receives the chunk that holds the block.
Result<CodeBlock> CodeStoreAlloc(BridgeObject* object, uint32_t size, CodeChunk** chunkOut = nullptr);
void CodeStoreRelease(CodeChunk* head);

struct CodeStoreTraits {
  static CodeChunk* Empty() { return nullptr; }
  static void Close(CodeChunk* head) { CodeStoreRelease(head); }
};
// Every chunk of an object's code store, with all the blocks in them.
using UniqueCodeStore = UniqueAny<CodeChunk*, CodeStoreTraits>;
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit);
