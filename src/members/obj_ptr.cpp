// ObjPtr(object): the interface pointer an object value holds, borrowed (no new reference).
#include "resources/message_ids.h"
#include "object/builtin_members.h"

Result<NativeResult> ObjPtrMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const VARIANT* value = reinterpret_cast<const VARIANT*>(area[0]);
  const bool byReference = (value->vt & VT_BYREF) != 0;
  const VARTYPE type = value->vt & static_cast<VARTYPE>(~VT_BYREF);
  if (type != VT_DISPATCH && type != VT_UNKNOWN) {
    return ArgumentFailure(&scratch->detail, 1, Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH));
  }
  if (!byReference) return NativeValue(reinterpret_cast<uint64_t>(value->punkVal));
  // A null reference has nothing to read, as for every other reference an argument can be.
  if (value->ppunkVal == nullptr) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH));
  return NativeValue(reinterpret_cast<uint64_t>(*value->ppunkVal));
}
