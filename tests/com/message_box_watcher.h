// Watches for the server's message box on another thread, reads its text and closes it.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>

namespace comtest {

class MessageBoxWatcher {
 public:
  // Starts watching at once and keeps watching until Wait: a box left open would hold the call
  // that showed it forever. After patienceMs without a box of the server's caption, any dialog box
  // is closed, so that a wrong caption fails the test instead of hanging it.
  explicit MessageBoxWatcher(DWORD patienceMs = 60000);
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  // Call once the call that may show a box has returned: a box it showed has been closed by then.
  // The box's text (prefixed by its caption when that was not the server's), or empty when none.
  std::wstring Wait();

 private:
  void Run(DWORD patienceMs);
  std::thread thread_;
  std::wstring text_;
  std::atomic<bool> stop_{false};
};

}  // namespace comtest
