#include "com/message_box_watcher.h"

namespace comtest {

namespace {
constexpr wchar_t kCaption[] = L"Halberdcallgate.2";
constexpr int kTextControl = 0xFFFF;  // the static control that holds a message box's text
}  // namespace

MessageBoxWatcher::MessageBoxWatcher(DWORD timeoutMs) : thread_([this, timeoutMs] { Run(timeoutMs); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::wstring MessageBoxWatcher::Wait() {
  if (thread_.joinable()) thread_.join();
  return text_;
}

void MessageBoxWatcher::Run(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!stop_ && GetTickCount64() < deadline) {
    HWND box = FindWindowW(L"#32770", kCaption);
    if (box != nullptr) {
      wchar_t buffer[256] = {};
      // The box may exist before its controls are filled: wait for the text.
      if (GetDlgItemTextW(box, kTextControl, buffer, 256) > 0) {
        text_ = buffer;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
    }
    Sleep(20);
  }
}

}  // namespace comtest
