#include "register/code_store.h"

Result<uint8_t*> CodeStoreAlloc(BridgeObject*, uint32_t, CodeChunk**) { return Fail(0, E_NOTIMPL); }
void CodeStoreRelease(CodeChunk*) {}
uint32_t RoundUpToMultiple(uint32_t value, uint32_t) { return value; }
