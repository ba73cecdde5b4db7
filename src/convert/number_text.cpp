#include "convert/number_text.h"

Result<uint64_t> ParseInteger(const wchar_t*, uint64_t*) { return Fail(0, E_NOTIMPL); }
Result<uint32_t> ParseInteger32(const wchar_t*, uint32_t*) { return Fail(0, E_NOTIMPL); }
