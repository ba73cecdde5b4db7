#include "convert/type_letters.h"

Status ValidateTypeLetter(wchar_t, LetterClass) { return Fail(0, E_NOTIMPL); }
