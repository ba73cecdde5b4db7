// Self-registration when the registry does not cooperate: keys that may not be written, keys that
// are missing or half there, values of odd form, and a module path that does not fit. Each run
// happens in the registry sandbox, so the machine registration that the scripts use stays as it is.
#include <gtest/gtest.h>
#include <windows.h>
#include <olectl.h>
#include <sddl.h>
#include <string>
#include "com/com_client.h"
#include "com/registry_sandbox.h"
#include "com/server_copy.h"

using namespace comtest;

namespace {

// Registers and unregisters a copy of the server in a sandboxed registry after damaging or locking
// chosen keys, then checks the returned HRESULT and what is left behind. The tests build on a
// fixed order, the same for writing and removing: class key, versioned ProgID, independent ProgID.
// A step that fails ends the run, and the steps before it are not undone. MakeKey and SetRaw
// prepare keys and values, Guard locks a key by its access list, and TearDown opens the locked
// keys again before the sandbox is destroyed.
const char kClassId[] = "{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}";
// The paths carry no root; they are used below the sandbox's machine key, not below the real one.
const std::string kClassKey = std::string("Software\\Classes\\CLSID\\") + kClassId;
const char kVersionedKey[] = "Software\\Classes\\Halberdcallgate.2\\CLSID";
const char kIndependentKey[] = "Software\\Classes\\Halberdcallgate\\CLSID";

// A key that cannot be opened for reading counts as absent, whatever the reason. The deny lists
// used here leave reading allowed, so a locked key is still seen.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A null name asks for the default value. No buffer is passed, so the check works for a value of
// any type or length.
bool ValueExists(HKEY root, const std::string& path, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const bool found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

// Stores exactly the given bytes and type. The caller chooses the size and so decides whether a
// string keeps its terminator.
void SetRaw(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Creates missing parent keys along the way and leaves an existing key as it is.
void MakeKey(HKEY root, const std::string& path) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Sets the access list of a key from a security descriptor string; everyone keeps the right to
// change the list again, so that the sandbox can always be removed.
bool SetAccess(HKEY root, const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  HKEY key;
  bool done = false;
  // Asks only for the right to change the access list, so this also works on a key that currently
  // refuses writing.
  if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC | READ_CONTROL, &key) == ERROR_SUCCESS) {
    done = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  // The conversion function allocates the descriptor, and LocalFree is the matching release.
  LocalFree(descriptor);
  return done;
}
// Deny writing values and making subkeys; or deny deleting; everything else allowed.
const wchar_t kNoWriting[] = L"D:(D;;0x6;;;WD)(A;;KA;;;WD)";
// The deny entry stands before the allow entry because entries are read in order and the first one
// that settles a right wins. SD is the right to delete, KA is full key access and WD means
// everyone.
const wchar_t kNoDeleting[] = L"D:(D;;SD;;;WD)(A;;KA;;;WD)";
const wchar_t kOpen[] = L"D:(A;;KA;;;WD)";

// The process identifier keeps test programs that run at the same time out of each other's keys.
std::wstring SandboxBase(const wchar_t* tag) {
  return std::wstring(L"Software\\halbgate-test-") + tag + L"-" + std::to_wstring(GetCurrentProcessId());
}

class RegistrationFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so nothing is registered when the
    // redirection is not in place.
    ASSERT_TRUE(sandbox_.active()) << "the registry sandbox does not hold; nothing was registered";
    ASSERT_NE(server_.module(), nullptr);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the sandbox can delete keys that a test had
    // locked. For paths that no longer exist the call just fails, and the result is ignored.
    for (const std::string& path : guarded_) SetAccess(machine(), path, kOpen);
  }
  HKEY machine() const { return sandbox_.machine(); }
  // Whether this registry refuses a write that a key's access list denies.
  bool Guard(const std::string& path, const wchar_t* sddl) {
    if (!SetAccess(machine(), path, sddl)) return false;
    // Remembered as soon as the list is set, so the key is opened again even if an assertion ends
    // the test early.
    guarded_.push_back(path);
    return true;
  }
  // Whether this registry refuses what a key's access list denies: opening the key itself for
  // writing (existing keys), or making a subkey under it (new keys).
  bool AccessListsHonoured(bool forNewKeys) {
    MakeKey(machine(), "Probe");
    if (!Guard("Probe", kNoWriting)) return false;
    HKEY key;
    // The two cases need different rights: making Probe\Child needs the right to create subkeys in
    // Probe, while opening Probe itself with KEY_WRITE also asks for the right to set values.
    const LSTATUS refused = forNewKeys
        ? RegCreateKeyExA(machine(), "Probe\\Child", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
        : RegCreateKeyExA(machine(), "Probe", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (refused == ERROR_SUCCESS) RegCloseKey(key);
    // The probe must be opened again before it is deleted, and it has to be gone before the test
    // looks at the keys it cares about.
    SetAccess(machine(), "Probe", kOpen);
    RegDeleteTreeA(machine(), "Probe");
    // Only a refusal for lack of access counts; another error would say nothing about access
    // lists.
    return refused == ERROR_ACCESS_DENIED;
  }

  // Whether this registry refuses to delete a key whose access list denies deleting it.
  bool DeletionRefused() {
    // The locked key is a child of an open one, the same arrangement that the undeletable class
    // key test sets up.
    MakeKey(machine(), "Probe\\Child");
    if (!Guard("Probe\\Child", kNoDeleting)) return false;
    const LSTATUS deleted = RegDeleteKeyA(machine(), "Probe\\Child");
    SetAccess(machine(), "Probe\\Child", kOpen);
    RegDeleteTreeA(machine(), "Probe");
    return deleted == ERROR_ACCESS_DENIED;
  }

  RegistrySandbox sandbox_{SandboxBase(L"faults"), true};
  ServerCopy server_{L"faults"};
  std::vector<std::string> guarded_;
};

// ---- missing or half-present keys ------------------------------------------------------------

TEST_F(RegistrationFaults, MissingVersionedProgIdFailsUnregistrationAfterTheClassKey) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  ASSERT_EQ(RegDeleteTreeA(machine(), "Software\\Classes\\Halberdcallgate.2"), ERROR_SUCCESS);
  // The class key is removed first and the missing versioned ProgID is the second step, so the
  // error comes with one step done and the independent ProgID untouched.
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_FALSE(KeyExists(machine(), kClassKey)) << "the class key goes first and stays gone";
  EXPECT_TRUE(KeyExists(machine(), kIndependentKey)) << "nothing after the failing step is touched";
}

TEST_F(RegistrationFaults, MissingIndependentProgIdFailsUnregistrationAtTheEnd) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  ASSERT_EQ(RegDeleteTreeA(machine(), "Software\\Classes\\Halberdcallgate"), ERROR_SUCCESS);
  // The missing key belongs to the last step, so the error is reported although the two earlier
  // keys have been removed.
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_FALSE(KeyExists(machine(), kClassKey));
  EXPECT_FALSE(KeyExists(machine(), "Software\\Classes\\Halberdcallgate.2"));
}

TEST_F(RegistrationFaults, IndependentProgIdWithoutItsClassValueIsKeptAndReported) {
  MakeKey(machine(), kIndependentKey);  // there, but with no default value
  // Registration succeeds without filling in the value, because the default is written only to a
  // CLSID key that it creates. Unregistration then cannot tell whose key it is: it keeps the key
  // and reports an error.
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_FALSE(ValueExists(machine(), kIndependentKey, nullptr)) << "an existing key is left as it is";
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_TRUE(KeyExists(machine(), kIndependentKey));
  EXPECT_FALSE(KeyExists(machine(), "Software\\Classes\\Halberdcallgate.2"));
}

TEST_F(RegistrationFaults, IndependentProgIdKeyWithoutItsClassSubkeyGetsOne) {
  MakeKey(machine(), "Software\\Classes\\Halberdcallgate");
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  // Here only the parent key existed. The CLSID subkey is new, so it receives the class identifier
  // and is recognised as the server's own on removal.
  EXPECT_TRUE(ValueExists(machine(), kIndependentKey, nullptr));
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(machine(), "Software\\Classes\\Halberdcallgate"));
}

TEST_F(RegistrationFaults, OwnClassIdStoredWithoutItsTerminatorIsRemoved) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  // Writes the 38 characters without the closing zero. The registry does not guarantee a
  // terminator on stored strings, so the comparison must go by length here.
  SetRaw(machine(), kIndependentKey, nullptr, REG_SZ, kClassId, sizeof kClassId - 1);
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(machine(), "Software\\Classes\\Halberdcallgate"));
}

// 39 bytes that fill the value buffer with no terminator: one character more than the class
// identifier, so they name another class (or none), and the key must stay.
TEST_F(RegistrationFaults, ThirtyNineUnterminatedBytesAreNotTheClassId) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  const std::string longer = std::string(kClassId) + "X";
  // Binary data is stored byte for byte, without the text conversion that a string type would go
  // through.
  SetRaw(machine(), kIndependentKey, nullptr, REG_BINARY, longer.data(), 39);
  const HRESULT hr = server_.UnregisterServer();
  // Either result is accepted, since what matters is that the key survives.
  EXPECT_TRUE(hr == S_OK || hr == SELFREG_E_CLASS) << std::hex << hr;
  EXPECT_TRUE(KeyExists(machine(), kIndependentKey)) << "a value that is not the class identifier was taken for it";
}

TEST_F(RegistrationFaults, NumberUnderTheIndependentProgIdIsKept) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  const DWORD number = 0x7B;  // '{' and three zero bytes
  // Read as text, these bytes are just "{", the first character of the class identifier. A
  // comparison that accepted a matching beginning would delete the key.
  SetRaw(machine(), kIndependentKey, nullptr, REG_DWORD, &number, sizeof number);
  const HRESULT hr = server_.UnregisterServer();
  EXPECT_TRUE(hr == S_OK || hr == SELFREG_E_CLASS) << std::hex << hr;
  EXPECT_TRUE(KeyExists(machine(), kIndependentKey));
}

TEST_F(RegistrationFaults, OtherBuildsMarkerBeforeRegistrationStaysThroughBoth) {
  SetRaw(machine(), kVersionedKey, kOtherMarker, REG_SZ, "", 1);
  const std::string other = "{00000000-1111-2222-3333-444444444444}";
  // The independent ProgID names a different class, so neither registration nor removal may change
  // it. The size includes the terminator, unlike in the unterminated cases.
  SetRaw(machine(), kIndependentKey, nullptr, REG_SZ, other.c_str(), static_cast<DWORD>(other.size() + 1));
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_TRUE(ValueExists(machine(), kVersionedKey, kOwnMarker));
  EXPECT_TRUE(ValueExists(machine(), kVersionedKey, kOtherMarker));
  // With the other marker still present, removal takes away its own marker and leaves the
  // versioned key in place, and that counts as success.
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(machine(), kClassKey));
  EXPECT_FALSE(ValueExists(machine(), kVersionedKey, kOwnMarker));
  EXPECT_TRUE(ValueExists(machine(), kVersionedKey, kOtherMarker));
  EXPECT_TRUE(ValueExists(machine(), kIndependentKey, nullptr));
}

// ---- keys whose access list refuses the server -----------------------------------------------

TEST_F(RegistrationFaults, ReadOnlyClassesKeyFailsRegistrationWritingNothing) {
  MakeKey(machine(), "Software\\Classes");
  // The server has to create its keys below Software\Classes, so the probe tests the making of a
  // subkey. It runs before the real key is locked.
  if (!AccessListsHonoured(true)) GTEST_SKIP() << "this registry does not enforce key access lists";
  ASSERT_TRUE(Guard("Software\\Classes", kNoWriting));
  EXPECT_EQ(server_.RegisterServer(), SELFREG_E_CLASS);
  EXPECT_FALSE(KeyExists(machine(), kClassKey));
  EXPECT_FALSE(KeyExists(machine(), kVersionedKey));
}

TEST_F(RegistrationFaults, ReadOnlyVersionedProgIdFailsRegistrationAfterTheClassKey) {
  MakeKey(machine(), kVersionedKey);
  // The versioned key exists already and will be opened rather than created, so the probe tests
  // opening for writing.
  if (!AccessListsHonoured(false)) GTEST_SKIP() << "this registry does not enforce key access lists";
  ASSERT_TRUE(Guard(kVersionedKey, kNoWriting));
  EXPECT_EQ(server_.RegisterServer(), SELFREG_E_CLASS);
  EXPECT_TRUE(ValueExists(machine(), kClassKey + "\\InProcServer32", "ThreadingModel")) << "no rollback";
  EXPECT_FALSE(ValueExists(machine(), kVersionedKey, kOwnMarker));
  EXPECT_FALSE(KeyExists(machine(), kIndependentKey)) << "nothing after the failing step is written";
}

TEST_F(RegistrationFaults, ReadOnlyVersionedProgIdWithTheMarkerFailsUnregistration) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  // The other marker keeps the versioned key from being removed as a whole. The server must delete
  // its own marker value instead, which needs the right to set values that the lock below denies.
  SetRaw(machine(), kVersionedKey, kOtherMarker, REG_SZ, "", 1);
  if (!AccessListsHonoured(false)) GTEST_SKIP() << "this registry does not enforce key access lists";
  // The lock comes after registration, which itself has to write to this key.
  ASSERT_TRUE(Guard(kVersionedKey, kNoWriting));
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_FALSE(KeyExists(machine(), kClassKey));
  EXPECT_TRUE(ValueExists(machine(), kVersionedKey, kOtherMarker));
}

TEST_F(RegistrationFaults, UndeletableClassKeyFailsUnregistration) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  if (!DeletionRefused()) GTEST_SKIP() << "this registry does not refuse deletion by a key's access list";
  // Only the subkey is locked. A registry key cannot be deleted while it has subkeys, so the class
  // key cannot be removed either.
  ASSERT_TRUE(Guard(kClassKey + "\\InProcServer32", kNoDeleting));
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_TRUE(KeyExists(machine(), kVersionedKey)) << "nothing after the failing step is removed";
}

// ---- a module path that does not fit ---------------------------------------------------------

TEST_F(RegistrationFaults, ModulePathOfMoreThan259CharactersWritesNothing) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring directory = std::wstring(L"\\\\?\\") + temp + L"halbgate-long-" + std::to_wstring(GetCurrentProcessId());
  std::vector<std::wstring> made;
  // Only directories made here are recorded, so the cleanup does not remove one that was there
  // before.
  if (CreateDirectoryW(directory.c_str(), nullptr)) made.push_back(directory);
  // Each round adds 41 characters until the directory alone has at least 300, which is well past
  // the limit once the file name is added.
  while (directory.size() < 300) {
    directory += L"\\" + std::wstring(40, L'd');
    if (!CreateDirectoryW(directory.c_str(), nullptr)) break;
    made.push_back(directory);
  }
  const std::wstring path = directory + L"\\halbgate.dll";
  HMODULE module = nullptr;
  const bool copied = CopyFileW(BesideProgram(L"halbgate.dll").c_str(), path.c_str(), FALSE) != FALSE;
  if (copied) module = LoadLibraryW(path.c_str());
  // Read straight after the copy or load, before the cleanup calls can replace it. It is used only
  // in the skip message.
  const DWORD loadError = GetLastError();
  if (module != nullptr) {
    char name[MAX_PATH + 8];
    // When the path does not fit, the function returns the buffer size, 260, instead of the
    // length. With the terminator, 259 characters are the most that fit.
    const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    const HRESULT hr = registerServer();
    // The module must be unloaded before its file can be deleted.
    FreeLibrary(module);
    EXPECT_EQ(length, static_cast<DWORD>(MAX_PATH)) << "the path should not fit";
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_FALSE(KeyExists(machine(), kClassKey));
    EXPECT_FALSE(KeyExists(machine(), kVersionedKey));
  }
  DeleteFileW(path.c_str());
  // Removed from the innermost outwards, because a directory has to be empty before it can go.
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
  // The skip returns from the test, so it stands after the cleanup.
  if (module == nullptr) {
    GTEST_SKIP() << "this system cannot load a module from a path of " << path.size() << " characters ("
                 << (copied ? "load" : "copy") << " error " << loadError << ")";
  }
}

}  // namespace
