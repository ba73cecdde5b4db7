// Texts for failure messages: printable ASCII as it is, every other unit as \uXXXX.
#pragma once
#include <stdio.h>
#include <string>

namespace testsupport {

inline std::string EscapedText(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char hex[12];
      snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
      out += hex;
    }
  }
  return out;
}

}  // namespace testsupport
