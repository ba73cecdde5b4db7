#include "convert/type_letters.h"
#include "convert/letter_info.h"
#include "resources/message_ids.h"

Status ValidateTypeLetter(wchar_t codeUnit, LetterClass letterClass) {
  const Failure refusal = Fail(letterClass == ResultClass ? MSG_BAD_RETURN_TYPE : MSG_BAD_PARAMETER_TYPE, E_INVALIDARG);
  unsigned unit = codeUnit;
  if (unit >= 'a' && unit <= 'z') return LookupLetter(unit).row != kRowNone ? Status(Ok()) : Status(refusal);
  // Upper case marks an output parameter; V is none, since v already hands over the VARIANT.
  if (letterClass == ParameterClass && unit >= 'A' && unit <= 'Z' && unit != 'V') {
    return LookupLetter(unit + ('a' - 'A')).row != kRowNone ? Status(Ok()) : Status(refusal);
  }
  return refusal;
}
