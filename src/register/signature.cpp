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

// The position of a failure in the string: the prefix's two units come before the body.
constexpr uint32_t kPrefixUnits = 2;

Status ReadParameters(LetterClass parameterClass, const wchar_t* text, Signature* signature, FailureDetail* detail,
                      uint32_t argument) {
  const wchar_t* body = text + kPrefixUnits;
  uint32_t count = 0;
  for (; body[count] != 0; ++count) {
    // Checked before counting on, so a long string never walks further than one unit past the limit.
    if (count == kMaxSignatureParameters) return ArgumentFailure(detail, argument, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
    Status valid = ValidateTypeLetter(body[count], parameterClass);
    if (!valid.ok()) return LetterFailure(detail, text, kPrefixUnits + count, valid.failure());
  }
  signature->paramLetters = body;
  signature->paramCount = count;
  return Ok();
}

Status ReadResult(const wchar_t* text, Signature* signature, FailureDetail* detail) {
  const wchar_t* body = text + kPrefixUnits;
  // An empty body hands the terminating zero to the check, which refuses it.
  Status valid = ValidateTypeLetter(body[0], ResultClass);
  if (!valid.ok()) return LetterFailure(detail, text, kPrefixUnits, valid.failure());
  signature->returnLetter = static_cast<char>(body[0]);
  return Ok();
}

void ReadFlags(const wchar_t* body, Signature* signature) {
  for (; *body != 0; ++body) {
    if (*body == L'l') signature->flags |= kCapturesLastError;
    if (*body == L'c') signature->flags |= kCallerPopsParameters;
  }
}

// Where a string without a known prefix goes wrong: at its first unit, or at the '=' that a
// prefix letter lacks.
uint32_t PrefixFaultIndex(const wchar_t* text) {
  const bool knownLetter = text[0] == L'i' || text[0] == L'r' || text[0] == L'f';
  return knownLetter ? 1 : 0;
}

Status ReadString(LetterClass parameterClass, const wchar_t* text, Signature* signature, FailureDetail* detail,
                  uint32_t argument) {
  switch (PrefixOf(text)) {
    case Prefix::kParameters: return ReadParameters(parameterClass, text, signature, detail, argument);
    case Prefix::kResult: return ReadResult(text, signature, detail);
    case Prefix::kFlags: ReadFlags(text + kPrefixUnits, signature); return Ok();
    case Prefix::kNone: break;
  }
  return LetterFailure(detail, text, PrefixFaultIndex(text), Fail(MSG_BAD_PREFIX, E_INVALIDARG));
}

}  // namespace

Result<Signature> ParseSignature(LetterClass parameterClass, const wchar_t* s1, const wchar_t* s2,
                                 const wchar_t* s3, FailureDetail* detail, uint32_t firstArgument) {
  Signature signature{L"", 0, 0, 0};
  const wchar_t* strings[3] = {s1, s2, s3};
  for (uint32_t i = 0; i < 3; ++i) {
    if (strings[i] == nullptr) break;
    Status read = ReadString(parameterClass, strings[i], &signature, detail, firstArgument + i);
    if (!read.ok()) return read.failure();
  }
  return signature;
}
