// MemCopy(source, destination, count): moves count bytes, overlapping ranges included; the result
// is the address just past the last byte written.
#include <string.h>
#include "object/builtin_members.h"

Result<NativeResult> MemCopyMember(BridgeObject*, CallScratch*, VARIANT*, const Slot* area) {
  const void* source = reinterpret_cast<const void*>(area[0]);
  const uint64_t destination = area[1];
  const uint32_t count = static_cast<uint32_t>(area[2]);
  if (count != 0) memmove(reinterpret_cast<void*>(destination), source, count);
  return NativeValue(destination + count);
}
