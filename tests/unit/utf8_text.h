// Wide text as UTF-8, so that a failed comparison of Russian or other non-ASCII texts prints
// readably ("As Text:") instead of as code units.
#pragma once
#include <windows.h>
#include <string>

namespace testsupport {

inline std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

}  // namespace testsupport
