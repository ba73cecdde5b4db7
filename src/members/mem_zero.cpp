// MemZero(address, count): count zero bytes from address on.
#include <string.h>
#include "object/builtin_members.h"

Result<NativeResult> MemZeroMember(BridgeObject*, CallScratch*, VARIANT*, const Slot* area) {
  const uint32_t count = static_cast<uint32_t>(area[1]);
  if (count != 0) memset(reinterpret_cast<void*>(area[0]), 0, count);
  return NativeValue(0);
}
