// Watches for the server's message box on another thread, reads its text and closes it.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>

namespace comtest {

class MessageBoxWatcher {
 public:
  // Starts watching at once and keeps watching until it has clicked OK on a box, or until Wait: a
  // box left open would hold the call that showed it forever. After patienceMs without a box of the
  // server's caption, any dialog box is taken, so that a wrong caption fails the test instead of
  // hanging it.
  explicit MessageBoxWatcher(DWORD patienceMs = 60000);
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  // Call once the call that may show a box has returned: a box it showed has been closed by then.
  // The box's text (prefixed by its caption when that was not the server's), or empty when none.
  std::wstring Wait();

 private:
  void Run(DWORD patienceMs);
  std::wstring text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: the thread reads the members above as soon as it starts
};

}  // namespace comtest
