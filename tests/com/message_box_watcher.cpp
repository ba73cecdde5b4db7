/*
 * Polls from a thread of its own for a message box, stores the box's text and posts the OK click
 * that lets the blocked call return. Wait and the destructor both set stop_ and join; Wait reads
 * text_ only after the join, so the text needs no lock.
 */
#include "com/message_box_watcher.h"
#include <cwchar>

namespace comtest {

namespace {
constexpr wchar_t kCaption[] = L"Halberdcallgate.2";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kTextControl = 0xFFFF;  // the static control that holds a message box's text

// Reads a box's text once its controls are filled; false before that.
bool ReadText(HWND box, std::wstring& text) {
  wchar_t buffer[256] = {};
  if (GetDlgItemTextW(box, kTextControl, buffer, 256) <= 0) return false;
  text += buffer;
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
    if (box == nullptr && GetTickCount64() > patience) box = FindWindowW(kDialogClass, nullptr);
    if (box != nullptr) {
      wchar_t caption[256] = {};
      GetWindowTextW(box, caption, 256);
      std::wstring text = wcscmp(caption, kCaption) == 0 ? L"" : std::wstring(L"(a box captioned \"") + caption + L"\") ";
      // Without text the box is not clicked yet; it is looked up afresh after the sleep, and the
      // text is built anew.
      if (ReadText(box, text)) {
        text_ = text;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
    }
    Sleep(20);
  }
}

}  // namespace comtest
