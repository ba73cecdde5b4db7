#include "object/builtin_members.h"

Result<NativeResult> LastErrorMember(BridgeObject*, CallScratch*, VARIANT*, const Slot*) { return Fail(0, E_NOTIMPL); }
