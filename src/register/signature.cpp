#include "register/signature.h"
#include "object/bridge_object.h"
#include "resources/message_ids.h"

namespace {

enum class Prefix { kParameters, kResult, kFlags, kNone };

// Prefixes are exact and lower case; an empty or one-unit string matches none.
Prefix PrefixOf(const wchar_t* text) {
  if (text[0] == 0 || text[1] != L'=') return Prefix::kNone;
  switch (text[0]) {
    case L'i': return Prefix::kParameters;
    case L'r': return Prefix::kResult;
    case L'f': return Prefix::kFlags;
    default: return Prefix::kNone;
  }
}

Status ReadParameters(LetterClass parameterClass, const wchar_t* body, Signature* signature) {
  uint32_t count = 0;
  for (; body[count] != 0; ++count) {
    // Checked before counting on, so a long string never walks further than one unit past the limit.
    if (count == kMaxSignatureParameters) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
    HALB_TRY(ValidateTypeLetter(body[count], parameterClass));
  }
  signature->paramLetters = body;
  signature->paramCount = count;
  return Ok();
}

Status ReadResult(const wchar_t* body, Signature* signature) {
  // An empty body hands the terminating zero to the check, which refuses it.
  HALB_TRY(ValidateTypeLetter(body[0], ResultClass));
  signature->returnLetter = static_cast<char>(body[0]);
  return Ok();
}

void ReadFlags(const wchar_t* body, Signature* signature) {
  for (; *body != 0; ++body) {
    if (*body == L'l') signature->flags |= kCapturesLastError;
    if (*body == L'c') signature->flags |= kCallerPopsParameters;
  }
}

Status ReadString(LetterClass parameterClass, const wchar_t* text, Signature* signature) {
  const wchar_t* body = text + 2;
  switch (PrefixOf(text)) {
    case Prefix::kParameters: return ReadParameters(parameterClass, body, signature);
    case Prefix::kResult: return ReadResult(body, signature);
    case Prefix::kFlags: ReadFlags(body, signature); return Ok();
    case Prefix::kNone: break;
  }
  return Fail(MSG_BAD_PREFIX, E_INVALIDARG);
}

}  // namespace

Result<Signature> ParseSignature(LetterClass parameterClass, const wchar_t* s1, const wchar_t* s2,
                                 const wchar_t* s3) {
  Signature signature{L"", 0, 0, 0};
  const wchar_t* strings[3] = {s1, s2, s3};
  for (const wchar_t* text : strings) {
    if (text == nullptr) break;
    Status read = ReadString(parameterClass, text, &signature);
    if (!read.ok()) return read.failure();
  }
  return signature;
}
