#include "members/hex_text.h"
#include "resources/message_ids.h"

namespace {

// What a character means outside a comment.
enum CharClass : uint8_t { kRefused, kDigit, kSeparator, kBlockComment, kLineComment };

struct CharInfo {
  uint8_t kind;
  char digit;  // uppercase form, for kDigit
};

constexpr CharInfo Classify(wchar_t c) {
  if (c >= L'0' && c <= L'9') return {kDigit, static_cast<char>(c)};
  if (c >= L'A' && c <= L'F') return {kDigit, static_cast<char>(c)};
  if (c >= L'a' && c <= L'f') return {kDigit, static_cast<char>(c - L'a' + 'A')};
  if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') return {kSeparator, 0};
  if (c == L'(') return {kBlockComment, 0};
  if (c == L';') return {kLineComment, 0};
  return {kRefused, 0};
}

struct CharTable {
  CharInfo entries[128];
  constexpr CharTable() : entries{} {
    for (int c = 0; c < 128; ++c) entries[c] = Classify(static_cast<wchar_t>(c));
  }
};
constexpr CharTable kCharTable;

// Nibble values of the uppercase digits, indexed by ASCII code; other entries are never read.
struct NibbleTable {
  uint8_t values[128];
  constexpr NibbleTable() : values{} {
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  }
};
constexpr NibbleTable kNibbles;

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr Failure kInvalid = Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);

// The position just past the ')' closing a block comment that starts at text, or null when the
// text ends inside it.
const wchar_t* SkipBlockComment(const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    if (*text == L')') return text + 1;
  }
  return nullptr;
}

// The position just past the line break ending a line comment, or the terminating zero.
const wchar_t* SkipLineComment(const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    if (*text == L'\r' || *text == L'\n') return text + 1;
  }
  return text;
}

Result<uint32_t> Complete(uint64_t digits, char* buffer) {
  buffer[digits] = '\0';
  if (digits == 0 || digits % 2 != 0) return kInvalid;
  return static_cast<uint32_t>(digits / 2);
}

}  // namespace

Result<uint32_t> ScanHexText(const wchar_t* text, uint32_t byteCount, char* buffer) {
  const uint64_t wanted = uint64_t{2} * byteCount;  // 0: the whole text
  uint64_t digits = 0;
  if (text == nullptr) text = L"";
  while (*text != L'\0') {
    const wchar_t c = *text;
    const CharInfo info = c < 128 ? kCharTable.entries[c] : CharInfo{kRefused, 0};
    switch (info.kind) {
      case kDigit:
        buffer[digits++] = info.digit;
        ++text;
        if (digits == wanted) return Complete(digits, buffer);
        break;
      case kSeparator:
        ++text;
        break;
      case kBlockComment:
        text = SkipBlockComment(text + 1);
        if (text == nullptr) {
          buffer[digits] = '\0';
          return kInvalid;
        }
        break;
      case kLineComment:
        text = SkipLineComment(text + 1);
        break;
      default:
        buffer[digits] = '\0';
        return kInvalid;
    }
  }
  if (wanted != 0) {  // the text ended before the count was reached
    buffer[digits] = '\0';
    return kInvalid;
  }
  return Complete(digits, buffer);
}

void PackHexDigits(const char* buffer, uint8_t* destination, uint32_t byteCount) {
  const uint8_t* digits = reinterpret_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < byteCount; ++i) {
    const uint8_t high = kNibbles.values[digits[2 * static_cast<uint64_t>(i)] & 0x7F];
    const uint8_t low = kNibbles.values[digits[2 * static_cast<uint64_t>(i) + 1] & 0x7F];
    destination[i] = static_cast<uint8_t>(high << 4 | low);
  }
}

void UnpackToHexDigits(const uint8_t* source, uint32_t byteCount, char* buffer) {
  for (uint32_t i = 0; i < byteCount; ++i) {
    buffer[2 * static_cast<uint64_t>(i)] = kDigits[source[i] >> 4];
    buffer[2 * static_cast<uint64_t>(i) + 1] = kDigits[source[i] & 0x0F];
  }
}
