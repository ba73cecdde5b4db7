// Reference readers of the server's text languages, written from their rules alone and as plainly
// as possible, so that the real readers can be compared with them on random input: hexadecimal
// byte text, signature strings, integers written as text, code page names and library texts.
// Each gives the verdict (accepted, or the message ids it may fail with) and the value.
#pragma once
#include <windows.h>
#include <shlwapi.h>
#include <stdint.h>
#include <set>
#include <string>

namespace oracle {

// Text up to its first zero unit, as every reader sees it.
inline std::wstring UpToZero(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

// ---- hexadecimal byte text -------------------------------------------------------------------

struct Hex {
  // Each refusal returns a fresh Hex, so false goes with empty digits.
  bool ok = false;
  std::string digits;  // accepted digits, upper case
};

inline int HexDigit(wchar_t unit) {
  if (unit >= L'0' && unit <= L'9') return unit - L'0';
  if (unit >= L'A' && unit <= L'F') return unit - L'A' + 10;
  if (unit >= L'a' && unit <= L'f') return unit - L'a' + 10;
  return -1;
}

// With a byteCount, reading stops at the last wanted digit and ignores the rest: for 2 bytes
// "4142zz" is accepted as 4142. With byteCount 0 the whole text is read, and the same text is
// refused at the z.
inline Hex ReadHex(const std::wstring& whole, uint32_t byteCount) {
  const std::wstring text = UpToZero(whole);
  const size_t wanted = 2 * size_t{byteCount};
  Hex out;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t unit = text[i];
    if (HexDigit(unit) >= 0) {
      out.digits += "0123456789ABCDEF"[HexDigit(unit)];
      ++i;
      if (byteCount != 0 && out.digits.size() == wanted) break;
    } else if (unit == L' ' || unit == L'\t' || unit == L'\r' || unit == L'\n') {
      ++i;
    } else if (unit == L'(') {
      // Parentheses do not nest: the first closing one ends the remark, and without one the text
      // is refused. A semicolon remark may run to the end of the text.
      const size_t close = text.find(L')', i + 1);
      if (close == std::wstring::npos) return Hex{};
      i = close + 1;
    } else if (unit == L';') {
      const size_t end = text.find_first_of(L"\r\n", i + 1);
      i = end == std::wstring::npos ? text.size() : end + 1;
    } else {
      return Hex{};
    }
  }
  if (byteCount != 0 && out.digits.size() < wanted) return Hex{};
  // Decides only for byteCount 0, as a counted text has an even number of digits here: "414" is
  // refused, and so are blanks alone.
  if (out.digits.empty() || out.digits.size() % 2 != 0) return Hex{};
  out.ok = true;
  return out;
}

// ---- type letters and signature strings ------------------------------------------------------

enum Class { Parameter, Input, ResultLetter };

inline bool IsLetter(wchar_t unit) { return unit != 0 && std::wstring(L"bcdfhlmnpqstuvwyz").find(unit) != std::wstring::npos; }

// Upper case is for parameters only. Adding 32 gives the lower-case unit, so S is looked up as s,
// while V is refused although v passes.
inline bool LetterPasses(wchar_t unit, Class letterClass) {
  if (IsLetter(unit)) return true;
  return letterClass == Parameter && unit >= L'A' && unit <= L'Z' && unit != L'V' && IsLetter(unit + 32);
}

struct Signature {
  std::set<uint16_t> failures;  // empty: accepted
  std::wstring params;
  const wchar_t* paramsAt = nullptr;  // where the winning parameter letters start
  char result = 0;
  uint8_t flags = 0;
};

// Reads up to three strings and stops at the first null pointer. A later i= or r= replaces an
// earlier one, while the flags of several f= add up. paramsAt points into the caller's string,
// which must outlive the result.
inline Signature ReadSignature(Class parameterClass, const wchar_t* const strings[3]) {
  Signature out;
  for (int s = 0; s < 3 && strings[s] != nullptr; ++s) {
    const wchar_t* text = strings[s];
    // Bounded to two units, so a shorter string gives a short prefix and is refused with 1027
    // instead of being read past its end.
    const std::wstring prefix(text, wcsnlen(text, 2));
    const wchar_t* body = text + prefix.size();
    if (prefix == L"i=") {
      const std::wstring letters(body);
      size_t bad = letters.size();
      for (size_t k = 0; k < letters.size(); ++k) {
        if (!LetterPasses(letters[k], parameterClass)) {
          bad = k;
          break;
        }
      }
      // More than 255 letters do not fit the records' 8-bit counts; where a refused letter also
      // lies beyond the 255th, either refusal may come first.
      if (bad < letters.size() && bad < 255) return Signature{{1028}};
      // 256 good letters give 1037 alone. With a bad one at index 255 both ids are allowed; at
      // index 254 the check above has already answered 1028.
      if (letters.size() > 255) return Signature{bad < letters.size() ? std::set<uint16_t>{1037, 1028} : std::set<uint16_t>{1037}};
      if (bad != letters.size()) return Signature{{1028}};
      out.params = letters;
      out.paramsAt = body;
    } else if (prefix == L"r=") {
      // Only the first unit counts. For an empty body that is the zero unit, which is refused too.
      if (!LetterPasses(*body, ResultLetter)) return Signature{{1029}};
      out.result = static_cast<char>(*body);
    } else if (prefix == L"f=") {
      for (const wchar_t* unit = body; *unit != 0; ++unit) {
        if (*unit == L'l') out.flags |= 0x20;
        if (*unit == L'c') out.flags |= 0x40;  // the cdecl callback flag
      }
    } else {
      return Signature{{1027}};
    }
  }
  return out;
}

// ---- integers written as text ----------------------------------------------------------------

struct Integer {
  uint16_t failure = 0;  // 0: read
  uint64_t value = 0;
};

// Takes an optional sign, an optional 0x and digits. No digit is demanded, so an empty text, "-"
// and "0x" read as 0.
inline Integer ReadInteger(const std::wstring& whole) {
  const std::wstring text = UpToZero(whole);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  unsigned base = 10;
  if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return Integer{1037, 0};
    // Tested before multiplying, since unsigned arithmetic wraps silently. After
    // 1844674407370955161 a 5 just fits in 64 bits and a 6 is refused.
    if (magnitude > (UINT64_MAX - static_cast<unsigned>(digit)) / base) return Integer{1033, 0};
    magnitude = magnitude * base + static_cast<unsigned>(digit);
  }
  if (negative) {
    // 2 to the power of 63 is still allowed, as the magnitude of the smallest signed value.
    // Results are two's complement, so -1 sets all 64 bits.
    if (magnitude > (uint64_t{1} << 63)) return Integer{1033, 0};
    return Integer{0, uint64_t{0} - magnitude};
  }
  return Integer{0, static_cast<uint64_t>(magnitude)};
}

inline Integer ReadInteger32(const std::wstring& text) {
  Integer wide = ReadInteger(text);
  if (wide.failure != 0) return wide;
  const int64_t value = static_cast<int64_t>(wide.value);
  // The range joins signed and unsigned 32-bit values: -1 gives 0xFFFFFFFF, while 4294967296 fails
  // with 1033.
  if (value < -2147483648ll || value > 4294967295ll) return Integer{1033, 0};
  return Integer{0, static_cast<uint32_t>(wide.value)};
}

// ---- code page names -------------------------------------------------------------------------

struct CodePage {
  bool ok = false;
  uint32_t value = 0;
  bool touchesRegistry = false;
};

inline CodePage NumberRule(uint32_t number) {
  if (number == 0 || number == 1 || number == 1200 || number == 1201 || IsValidCodePage(number)) {
    return CodePage{true, number};
  }
  return CodePage{};
}

inline CodePage FromCharsetDatabase(std::wstring name) {
  // Each round opens one key and finds a number or follows its alias; the limit ends aliases that
  // form a circle.
  for (int hops = 0; hops < 16; ++hops) {
    // The path before the name has 22 units, so 237 more make 259, or 260 with the terminator. In
    // the first round no key has been tried yet, hence hops != 0.
    if (name.size() > 237) return CodePage{false, 0, hops != 0};
    HKEY key;
    const std::wstring path = L"MIME\\Database\\Charset\\" + name;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return CodePage{false, 0, true};
    }
    BYTE data[64] = {};
    DWORD size = sizeof data;
    // A number wins over an alias. A value beyond 64 bytes makes the query fail and counts as
    // absent.
    if (RegQueryValueExW(key, L"InternetEncoding", nullptr, nullptr, data, &size) == ERROR_SUCCESS) {
      RegCloseKey(key);
      uint32_t number;
      memcpy(&number, data, 4);
      CodePage out = NumberRule(number);
      out.touchesRegistry = true;
      return out;
    }
    // The first query may have changed buffer and size, so both are reset.
    memset(data, 0, sizeof data);
    size = sizeof data;
    const LSTATUS alias = RegQueryValueExW(key, L"AliasForCharset", nullptr, nullptr, data, &size);
    RegCloseKey(key);
    if (alias != ERROR_SUCCESS) return CodePage{false, 0, true};
    const wchar_t* units = reinterpret_cast<const wchar_t*>(data);
    // A registry string need not end in a zero, so the returned size bounds the search.
    name.assign(units, wcsnlen(units, size / sizeof(wchar_t)));
  }
  return CodePage{false, 0, true};
}

inline CodePage ResolveName(const wchar_t* text) {
  if (text == nullptr) return CodePage{true, 1200};
  const std::wstring name(text);
  if (name == L"w") return CodePage{true, 1200};
  if (name == L"s") return CodePage{true, 0};
  if (name == L"z") return CodePage{true, 1};
  if (name.size() >= 2 && ((name[0] == L'c' && name[1] == L'p') || (name[0] == L'C' && name[1] == L'P'))) {
    // StrToIntW gives 0 where no number follows, so "cp" alone means code page 0. "Cp1252" does
    // not get here and goes on to the names below.
    return NumberRule(static_cast<uint32_t>(StrToIntW(text + 2)));
  }
  static const struct {
    const wchar_t* name;
    uint32_t codePage;
  } builtins[] = {{L"UTF-8", 65001}, {L"UTF-16", 1200}, {L"UTF-16 LE", 1200}, {L"UTF-16 BE", 1201}, {L"UTF-7", 65000}};
  for (const auto& builtin : builtins) {
    if (lstrcmpiW(text, builtin.name) == 0) return CodePage{true, builtin.codePage};
  }
  return FromCharsetDatabase(name);
}

// ---- library texts of Register ---------------------------------------------------------------

enum class Part { None, Name, Ordinal };

struct Split {
  uint16_t failure = 0;
  Part part = Part::None;
  size_t colon = 0;  // where the text is cut, for Name and Ordinal
  uint16_t ordinal = 0;
};

inline Split SplitLibrary(const std::wstring& whole) {
  const std::wstring text = UpToZero(whole);
  size_t at = text.size();
  while (at != 0 && text[at - 1] != L'\\' && text[at - 1] != L':') --at;
  // The scan stopped behind the last backslash or colon. Nothing is split off if there is neither,
  // if a backslash came last, or if the colon is the first unit and would leave no library.
  if (at == 0 || text[at - 1] == L'\\' || at - 1 == 0) return Split{};
  const size_t colon = at - 1;
  const std::wstring function = text.substr(colon + 1);
  if (!function.empty() && function[0] >= L'0' && function[0] <= L'9') {
    const Integer number = ReadInteger32(function);
    // Text such as "12abc" that fails to read as a 32-bit number becomes a name, but a readable 0
    // or 65536 is refused.
    if (number.failure == 0) {
      if (number.value == 0 || number.value > 65535) return Split{1037};
      return Split{0, Part::Ordinal, colon, static_cast<uint16_t>(number.value)};
    }
  }
  return Split{0, Part::Name, colon, 0};
}

}  // namespace oracle
