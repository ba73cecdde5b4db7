// Points HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this process at two private keys under
// HKCU\Software\halbgate-test-..., so that registration tests never touch the real entries that
// the script tests rely on.
#pragma once
#include <windows.h>
#include <string>

// The registration marker of the server under test, and the one of the build of the other bitness.
constexpr const char* kOwnMarker = sizeof(void*) == 8 ? "x64" : "x86";
constexpr const char* kOtherMarker = sizeof(void*) == 8 ? "x86" : "x64";

namespace comtest {

class RegistrySandbox {
 public:
  // base: a key path under the real HKEY_CURRENT_USER; owner: removes it at the end.
  RegistrySandbox(const std::wstring& base, bool owner) : base_(base), owner_(owner) {
    if (owner_) RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &machine_, nullptr) != ERROR_SUCCESS ||
        RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &user_, nullptr) != ERROR_SUCCESS) {
      return;
    }
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_) != ERROR_SUCCESS) return;
    if (RegOverridePredefKey(HKEY_CURRENT_USER, user_) != ERROR_SUCCESS) {
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
      return;
    }
    active_ = Probe(HKEY_LOCAL_MACHINE, machine_) && Probe(HKEY_CURRENT_USER, user_);
  }
  ~RegistrySandbox() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (machine_ != nullptr) RegCloseKey(machine_);
    if (user_ != nullptr) RegCloseKey(user_);
    if (owner_) RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // True only when both roots were seen to land in the private keys.
  bool active() const { return active_; }
  HKEY machine() const { return machine_; }
  HKEY user() const { return user_; }

 private:
  // A key made under the predefined root must show up under the private key, and nowhere else.
  static bool Probe(HKEY root, HKEY target) {
    HKEY probe = nullptr;
    if (RegCreateKeyExW(root, L"halbgate-sandbox-probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &probe, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(probe);
    bool landed = RegOpenKeyExW(target, L"halbgate-sandbox-probe", 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (landed) RegCloseKey(probe);
    RegDeleteKeyW(root, L"halbgate-sandbox-probe");
    return landed;
  }

  std::wstring base_;
  bool owner_;
  bool active_ = false;
  HKEY machine_ = nullptr;
  HKEY user_ = nullptr;
};

}  // namespace comtest
