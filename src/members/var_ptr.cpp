// VarPtr(value): the address of the VARIANT that holds the value (a variable's own storage when
// the script passed the variable by reference).
#include "object/builtin_members.h"

Result<NativeResult> VarPtrMember(BridgeObject*, CallScratch*, VARIANT*, const Slot* area) {
  return NativeValue(area[0]);
}
