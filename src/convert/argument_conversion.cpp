#include "convert/argument_conversion.h"

Status FillArgumentSlots(uint32_t, VARIANT*, const char*, Slot*, VARIANT*, CallScratch*) { return Fail(0, E_NOTIMPL); }
Result<uint64_t> ConvertArgument(VARIANT*, char, Slot*, CallScratch*) { return Fail(0, E_NOTIMPL); }
Status RegisterOutput(CallScratch*, VARIANT*, char) { return Fail(0, E_NOTIMPL); }
Status DerefVariant(const VARIANT*, VARIANT*) { return Fail(0, E_NOTIMPL); }
