// ArrPtr(array): the address of an array's SAFEARRAY descriptor.
#include "resources/message_ids.h"
#include "object/builtin_members.h"

Result<NativeResult> ArrPtrMember(BridgeObject*, CallScratch*, VARIANT*, const Slot* area) {
  const VARIANT* value = reinterpret_cast<const VARIANT*>(area[0]);
  if ((value->vt & VT_ARRAY) == 0) return Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH);
  const SAFEARRAY* array = (value->vt & VT_BYREF) != 0 ? *value->pparray : value->parray;
  return NativeValue(reinterpret_cast<uint64_t>(array));
}
