// Puts the calling thread under a user-interface language for the time of a test. The resource
// loader of Windows follows the thread's UI language, Wine's the thread locale: both are set.
#pragma once
#include <windows.h>

namespace testsupport {

// The two languages of the message table.
constexpr LANGID kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA);
constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

class ThreadLanguage {
 public:
  explicit ThreadLanguage(LANGID language) : ui_(GetThreadUILanguage()), locale_(GetThreadLocale()) {
    SetThreadUILanguage(language);
    SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
  }
  ~ThreadLanguage() {
    SetThreadUILanguage(ui_);
    SetThreadLocale(locale_);
  }
  ThreadLanguage(const ThreadLanguage&) = delete;
  ThreadLanguage& operator=(const ThreadLanguage&) = delete;

 private:
  LANGID ui_;
  LCID locale_;
};

}  // namespace testsupport
