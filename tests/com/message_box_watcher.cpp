#include "com/message_box_watcher.h"

namespace comtest {

namespace {
constexpr wchar_t kCaption[] = L"Halberdcallgate.2";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kTextControl = 0xFFFF;  // the static control that holds a message box's text

// Reads a box's text and clicks its OK button; false while the box's controls are not filled yet.
bool ReadAndClose(HWND box, std::wstring& text) {
  wchar_t buffer[256] = {};
  if (GetDlgItemTextW(box, kTextControl, buffer, 256) <= 0) return false;
  text += buffer;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return true;
}
}  // namespace

MessageBoxWatcher::MessageBoxWatcher(DWORD patienceMs) : thread_([this, patienceMs] { Run(patienceMs); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::wstring MessageBoxWatcher::Wait() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return text_;
}

void MessageBoxWatcher::Run(DWORD patienceMs) {
  const ULONGLONG patience = GetTickCount64() + patienceMs;
  while (!stop_) {
    HWND box = FindWindowW(kDialogClass, kCaption);
    if (box != nullptr && ReadAndClose(box, text_)) return;
    if (box == nullptr && GetTickCount64() > patience) {
      box = FindWindowW(kDialogClass, nullptr);
      wchar_t caption[256] = {};
      if (box != nullptr) GetWindowTextW(box, caption, 256);
      std::wstring seen = std::wstring(L"(a box captioned \"") + caption + L"\") ";
      if (box != nullptr && ReadAndClose(box, seen)) {
        text_ = seen;
        return;
      }
    }
    Sleep(20);
  }
}

}  // namespace comtest
