// Bitness: the width of the server's pointers.
#include "object/builtin_members.h"
#include "native_arch.h"

Result<NativeResult> BitnessMember(BridgeObject*, CallScratch*, VARIANT*, const Slot*) { return NativeValue(kPointerBits); }
