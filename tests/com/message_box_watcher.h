// Watches for the server's message box on another thread, reads its text and closes it.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>

namespace comtest {

class MessageBoxWatcher {
 public:
  // Starts watching at once; gives up after timeoutMs without a box.
  explicit MessageBoxWatcher(DWORD timeoutMs = 15000);
  ~MessageBoxWatcher();
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  // Waits for the watcher to end; the box's text, or empty when none was seen.
  std::wstring Wait();

 private:
  void Run(DWORD timeoutMs);
  std::thread thread_;
  std::wstring text_;
  std::atomic<bool> stop_{false};
};

}  // namespace comtest
