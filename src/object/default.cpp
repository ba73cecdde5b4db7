// Default: the object's default value, its ProgID.
#include "object/builtin_members.h"
#include "object/error_reporting.h"

Result<NativeResult> DefaultMember(BridgeObject*, CallScratch*, VARIANT*, const Slot*) {
  return NativeValue(reinterpret_cast<uint64_t>(kProgId));
}
