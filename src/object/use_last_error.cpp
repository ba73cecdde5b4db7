// UseLastError: records its value; nothing else in the server reads it.
#include "object/builtin_members.h"

Result<NativeResult> UseLastErrorMember(BridgeObject* object, CallScratch*, VARIANT*, const Slot* area) {
  object->useLastError = static_cast<LONG>(area[0]);
  return NativeValue(0);
}
