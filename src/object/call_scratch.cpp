/*
 * Allocates the strings and byte buffers a call borrows and records them in its CallScratch, so
 * that one release frees them together. The two kinds have separate lists because they need
 * different freeing functions. The caller gets a bare pointer, valid until ReleaseEveryTemporary
 * runs.
 */
#include "object/call_scratch.h"
#include "module/module_state.h"

namespace {

// A null source is the empty text: it gives an empty string (size 0) or a zero-filled one, never
// a failure and never uninitialised units that a script could read.
BSTR NewStringTemporary(const wchar_t* text, size_t size) {
  if (size == 0) return text != nullptr ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
  BSTR copy = SysAllocStringLen(text, static_cast<UINT>(size));
  if (copy != nullptr && text == nullptr) ZeroMemory(copy, size * sizeof(wchar_t));
  return copy;
}

}  // namespace

Result<void*> AllocTemporary(int kind, const void* source, size_t size, CallScratch* scratch) {
  if (kind == kStringTemporary) {
    // A full list is refused before allocating, so no string exists without a slot to free it
    // from.
    if (scratch->stringTempCount >= kMaxTemporaries) return Fail(0, DISP_E_OVERFLOW);
    // Allows at most 0x3FFFFFF8 units, so the byte count stays within 0x7FFFFFF0 and the cast to
    // UINT loses nothing.
    if (size > 0x7FFFFFF0u / sizeof(wchar_t)) return Fail(0, E_OUTOFMEMORY);
    const wchar_t* text = static_cast<const wchar_t*>(source);
    BSTR copy = NewStringTemporary(text, size);
    if (copy == nullptr) return Fail(0, E_OUTOFMEMORY);
    scratch->stringTemps[scratch->stringTempCount++] = copy;
    return static_cast<void*>(copy);
  }
  if (scratch->byteTempCount >= kMaxTemporaries) return Fail(0, DISP_E_OVERFLOW);
  void* buffer = HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, size);
  if (buffer == nullptr) return Fail(0, E_OUTOFMEMORY);
  if (source != nullptr) RtlMoveMemory(buffer, source, size);
  scratch->byteTemps[scratch->byteTempCount++] = buffer;
  return buffer;
}

void ReleaseEveryTemporary(CallScratch* scratch) {
  for (uint32_t i = 0; i < scratch->byteTempCount; ++i) HeapFree(g_module.processHeap, 0, scratch->byteTemps[i]);
  for (uint32_t i = 0; i < scratch->stringTempCount; ++i) SysFreeString(scratch->stringTemps[i]);
  // With the counts at zero, a second release frees nothing twice.
  scratch->byteTempCount = 0;
  scratch->stringTempCount = 0;
}
