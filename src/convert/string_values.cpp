#include "convert/string_values.h"

uint32_t CodePageOfLetter(char, const CallScratch*) { return 0; }
Result<uint64_t> ConvertStringArgument(BSTR, char, bool, CallScratch*) { return Fail(0, E_NOTIMPL); }
Status ConvertStringResult(const void*, char, VARIANT*, CallScratch*) { return Fail(0, E_NOTIMPL); }
void WriteBackString(VARIANT*, char, CallScratch*) {}
