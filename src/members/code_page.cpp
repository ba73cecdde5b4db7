// Resolution of a code page text: the string letters, «cp» numbers, a few built-in names, and
// then any charset the MIME database of the registry knows, following its aliases.
#include "members/code_page.h"
#include <windows.h>
#include <shlwapi.h>
#include "convert/string_values.h"
#include "resources/message_ids.h"
#include "module/handles.h"

namespace {

constexpr Failure kUnresolved = Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);

struct NamedCodePage {
  const wchar_t* name;
  uint32_t codePage;
};

// Exact, case-sensitive texts that mirror the string type letters.
constexpr NamedCodePage kLetterNames[] = {
    {L"w", kCodePageUtf16},
    {L"s", CP_ACP},
    {L"z", CP_OEMCP},
};

// Compared without regard to case, in this order.
constexpr NamedCodePage kBuiltinNames[] = {
    {L"UTF-8", 65001},
    {L"UTF-16", kCodePageUtf16},
    {L"UTF-16 LE", kCodePageUtf16},
    {L"UTF-16 BE", kCodePageUtf16BigEndian},
    {L"UTF-7", 65000},
};

constexpr wchar_t kCharsetPrefix[] = L"MIME\\Database\\Charset\\";
constexpr uint32_t kCharsetPrefixLength = sizeof(kCharsetPrefix) / sizeof(wchar_t) - 1;
static_assert(kCharsetPrefixLength + kMaxCharsetNameLength + 1 == MAX_PATH, "a charset key path fits MAX_PATH");

// The registry data buffer of both charset values.
constexpr DWORD kValueBufferBytes = 64;

bool SameText(const wchar_t* left, const wchar_t* right) {
  while (*left != L'\0' && *left == *right) ++left, ++right;
  return *left == *right;
}

bool IsNumberPrefix(const wchar_t* text) {
  return (text[0] == L'c' && text[1] == L'p') || (text[0] == L'C' && text[1] == L'P');
}

// 0, 1 and the two UTF-16 forms need no installed code page; any other must be installed.
Result<uint32_t> AcceptCodePageNumber(uint32_t number) {
  if (number == CP_ACP || number == CP_OEMCP || number == kCodePageUtf16 || number == kCodePageUtf16BigEndian) {
    return number;
  }
  if (IsValidCodePage(number)) return number;
  return kUnresolved;
}

// Length of text when at most limit characters, otherwise limit + 1, which marks it too long (the
// rest is not read).
uint32_t LengthOrPastLimit(const wchar_t* text, uint32_t limit) {
  uint32_t length = 0;
  while (length <= limit && text[length] != L'\0') ++length;
  return length;
}

// "MIME\Database\Charset\" + name into path (MAX_PATH characters); false when the name is too long.
bool BuildCharsetKeyPath(const wchar_t* name, wchar_t (&path)[MAX_PATH]) {
  uint32_t length = LengthOrPastLimit(name, kMaxCharsetNameLength);
  if (length > kMaxCharsetNameLength) return false;
  CopyMemory(path, kCharsetPrefix, kCharsetPrefixLength * sizeof(wchar_t));
  CopyMemory(path + kCharsetPrefixLength, name, length * sizeof(wchar_t));
  path[kCharsetPrefixLength + length] = L'\0';
  return true;
}

// What one charset key says: a code page, or the name of another charset.
struct CharsetEntry {
  bool isAlias;
  uint32_t codePage;
  wchar_t alias[kValueBufferBytes / sizeof(wchar_t) + 1];
};

Result<CharsetEntry> ReadCharsetKey(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  if (!BuildCharsetKeyPath(name, path)) return kUnresolved;
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return kUnresolved;

  CharsetEntry entry = {};
  BYTE buffer[kValueBufferBytes] = {};
  DWORD size = sizeof buffer;
  if (RegQueryValueExW(key.get(), L"InternetEncoding", nullptr, nullptr, buffer, &size) == ERROR_SUCCESS) {
    CopyMemory(&entry.codePage, buffer, sizeof entry.codePage);
    return entry;
  }
  ZeroMemory(buffer, sizeof buffer);
  size = sizeof buffer;
  if (RegQueryValueExW(key.get(), L"AliasForCharset", nullptr, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return kUnresolved;
  }
  // The alias ends at its zero character, or with the data when it has none.
  DWORD units = size / sizeof(wchar_t);
  CopyMemory(entry.alias, buffer, units * sizeof(wchar_t));
  entry.alias[units] = L'\0';
  entry.isAlias = true;
  return entry;
}

// A charset name through the registry, over at most kMaxCharsetAliasDepth aliases.
Result<uint32_t> ResolveCharsetName(const wchar_t* name) {
  wchar_t current[kValueBufferBytes / sizeof(wchar_t) + 1];
  const wchar_t* lookup = name;
  for (uint32_t aliases = 0;; ++aliases) {
    Result<CharsetEntry> entry = ReadCharsetKey(lookup);
    if (!entry.ok()) return entry.failure();
    if (!entry.value().isAlias) return AcceptCodePageNumber(entry.value().codePage);
    if (aliases == kMaxCharsetAliasDepth) return kUnresolved;
    CopyMemory(current, entry.value().alias, sizeof current);
    lookup = current;
  }
}

}  // namespace

Result<uint32_t> ResolveCodePage(const wchar_t* text) {
  if (text == nullptr) return kCodePageUtf16;
  for (const NamedCodePage& entry : kLetterNames) {
    if (SameText(text, entry.name)) return entry.codePage;
  }
  if (IsNumberPrefix(text)) return AcceptCodePageNumber(static_cast<uint32_t>(StrToIntW(text + 2)));
  for (const NamedCodePage& entry : kBuiltinNames) {
    if (lstrcmpiW(text, entry.name) == 0) return entry.codePage;
  }
  return ResolveCharsetName(text);
}
