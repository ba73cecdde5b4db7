#include "convert/result_conversion.h"

NativeResult LoadNativeResult(const void*, char) { return NativeResult{0, 0}; }
Status ConvertResult(const NativeResult&, char, VARIANT*, CallScratch*) { return Fail(0, E_NOTIMPL); }
Status WriteBackOutputs(CallScratch*) { return Fail(0, E_NOTIMPL); }
Result<NativeResult> ReadNative(const void*, char) { return Fail(0, E_NOTIMPL); }
Result<uint8_t*> WriteNative(void*, char, uint64_t) { return Fail(0, E_NOTIMPL); }
