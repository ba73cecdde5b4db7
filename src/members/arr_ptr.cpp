// ArrPtr(array): the address of an array's SAFEARRAY descriptor.
#include "resources/message_ids.h"
#include "object/builtin_members.h"

Result<NativeResult> ArrPtrMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const VARIANT* value = reinterpret_cast<const VARIANT*>(area[0]);
  if ((value->vt & VT_ARRAY) == 0) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH));
  if ((value->vt & VT_BYREF) == 0) return NativeValue(reinterpret_cast<uint64_t>(value->parray));
  // A null reference has nothing to read, as for every other reference an argument can be.
  if (value->pparray == nullptr) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH));
  return NativeValue(reinterpret_cast<uint64_t>(*value->pparray));
}
