// Per-object executable memory, handed out in blocks and freed only with the object.
#pragma once
#include <stdint.h>
#include "module/handles.h"
#include "object/failure.h"

class BridgeObject;

struct CodeChunk {
  uint8_t* cursor;
  CodeChunk* older;
  int32_t freeBytes;
  uint32_t reserved[sizeof(void*) == 8 ? 1 : 3];  // pads the header to its 24 bytes in both builds
};
static_assert(sizeof(CodeChunk) == 24, "the chunk header is 24 bytes");

// A block of size bytes from the object's head chunk, or from a new chunk. chunkOut, when given,
// receives the chunk that holds the block.
Result<uint8_t*> CodeStoreAlloc(BridgeObject* object, uint32_t size, CodeChunk** chunkOut = nullptr);
void CodeStoreRelease(CodeChunk* head);

struct CodeStoreTraits {
  static CodeChunk* Empty() { return nullptr; }
  static void Close(CodeChunk* head) { CodeStoreRelease(head); }
};
// Every chunk of an object's code store, with all the blocks in them.
using UniqueCodeStore = UniqueAny<CodeChunk*, CodeStoreTraits>;
uint32_t RoundUpToMultiple(uint32_t value, uint32_t unit);
