// DllRegisterServer, DllUnregisterServer and DllInstall, inside a registry sandbox: every key and
// value they leave is compared with the full expected tree.
#include <gtest/gtest.h>
#include <olectl.h>
#include <shlwapi.h>
#include <map>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/registry_sandbox.h"
#include "com/server_copy.h"
#include "unit/import_patch.h"

using namespace comtest;

namespace {

// With its braces this is 38 characters, so a value holding it with the terminator takes 39 bytes
// in the ANSI calls recorded below.
const char kClassId[] = "{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}";
// Paths are relative to a sandbox root. This one also serves as a prefix: it matches the class
// key, the server key below it and both values of that key.
const std::string kClassKey = std::string("Software\\Classes\\CLSID\\") + kClassId;
const std::string kServerKey = kClassKey + "\\InProcServer32";

// Keys share the map with values, as type 0 without data. The path tells them apart: a key's ends
// in a backslash, a value's has a bar before the name.
struct Value {
  DWORD type;
  std::wstring data;  // the stored UTF-16 units, terminator included, exactly as kept
  bool operator==(const Value& other) const { return type == other.type && data == other.data; }
};
std::ostream& operator<<(std::ostream& out, const Value& value) {
  out << "type " << value.type << ", " << value.data.size() << " units \"";
  for (wchar_t c : value.data) out << (c == 0 ? std::string("\\0") : std::string(1, static_cast<char>(c)));
  return out << "\"";
}

// Every key (as "path\") and every value (as "path|name") below root. Values are read raw in
// UTF-16, so that a missing terminator shows.
using Tree = std::map<std::string, Value>;

// Adds the key's own entry, then its values, then its subkeys by recursion. A key that cannot be
// opened adds nothing, so an absent root gives the same empty tree as an empty one.
void Dump(HKEY root, const std::string& path, Tree* tree) {
  HKEY key;
  if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // The root itself gets no entry, which lets an untouched root compare equal to Tree().
  if (!path.empty()) (*tree)[path + "\\"] = Value{0, L""};
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Each call overwrites both lengths, so they are set again in every round: the name's in
    // characters with room for the terminator, the data's in bytes.
    DWORD nameLength = 256;
    BYTE data[2048];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string narrow(name, name + nameLength);
    // The size is in bytes: "Both" stored with its terminator is 10 bytes and gives 5 units,
    // without it 8 bytes and 4 units.
    std::wstring units(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t));
    // The division drops an odd last byte; the extra mark makes such a value differ from the
    // expected one.
    if (size % sizeof(wchar_t) != 0) units.push_back(L'?');
    (*tree)[path + "|" + narrow] = Value{type, units};
  }
  // Subkey names are gathered first so that this key can be closed before the recursion, which
  // then keeps no handle open per level.
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLength = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& child : children) Dump(root, path.empty() ? child : path + "\\" + child, tree);
}

Tree DumpTree(HKEY root) {
  Tree tree;
  Dump(root, "", &tree);
  return tree;
}

// A value written with its terminator counted: n + 1 units.
Value Sz(const std::string& text) {
  // Widens byte by byte, which holds for ASCII text.
  std::wstring units(text.begin(), text.end());
  units.push_back(L'\0');
  return Value{REG_SZ, units};
}

// The parent keys that creating the entries makes on the way.
Tree Parents() {
  // Unregistration leaves these three behind, so they are also what the tests expect after it.
  return Tree{{"Software\\", {0, L""}}, {"Software\\Classes\\", {0, L""}}, {"Software\\Classes\\CLSID\\", {0, L""}}};
}

Tree Registered(const std::string& modulePath) {
  Tree tree = Parents();
  tree[kClassKey + "\\"] = {0, L""};
  tree[kServerKey + "\\"] = {0, L""};
  tree[kServerKey + "|"] = Sz(modulePath);
  tree[kServerKey + "|ThreadingModel"] = Sz("Both");
  tree["Software\\Classes\\Halberdcallgate.2\\"] = {0, L""};
  tree["Software\\Classes\\Halberdcallgate.2\\CLSID\\"] = {0, L""};
  tree["Software\\Classes\\Halberdcallgate.2\\CLSID|"] = Sz(kClassId);
  tree[std::string("Software\\Classes\\Halberdcallgate.2\\CLSID|") + kOwnMarker] = Sz("");
  tree["Software\\Classes\\Halberdcallgate\\"] = {0, L""};
  tree["Software\\Classes\\Halberdcallgate\\CLSID\\"] = {0, L""};
  tree["Software\\Classes\\Halberdcallgate\\CLSID|"] = Sz(kClassId);
  return tree;
}

std::string ModulePathA(HMODULE module) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

// Creates the key with its missing parents, or opens it. A null name sets the default value. A
// failed ASSERT leaves only this helper, not the calling test.
void SetSz(HKEY root, const std::string& path, const char* name, const std::string& text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

// The tag keeps the two fixtures apart, the process id keeps simultaneous runs apart.
std::wstring SandboxBase(const wchar_t* tag) {
  return std::wstring(L"Software\\halbgate-test-") + tag + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Each test gets a new fixture, hence an empty sandbox and a newly loaded server module, so a root
// chosen by DllInstall in one test does not carry over to the next.
class SelfRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before any registration: a fatal failure in SetUp keeps the test body from
    // running, and without the redirection the server would write to the real keys.
    ASSERT_TRUE(sandbox_.active()) << "the registry sandbox does not hold; nothing was registered";
    ASSERT_NE(server_.module(), nullptr);
    path_ = ModulePathA(server_.module());
  }
  // Declared before the server so that it is destroyed after it: the module is unloaded while the
  // roots are still redirected.
  RegistrySandbox sandbox_{SandboxBase(L"reg"), true};
  ServerCopy server_{L"reg"};
  std::string path_;
};

TEST_F(SelfRegistration, PlainRegistrationWritesExactlyTheEntriesForTheMachine) {
  EXPECT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.machine()), Registered(path_));
  EXPECT_EQ(DumpTree(sandbox_.user()), Tree());
  // Registering again changes nothing.
  EXPECT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.machine()), Registered(path_));
}

// Every RegSetValueExA call of the server, as it was made.
struct SetCall {
  std::string name;
  DWORD type;
  // Tells a null pointer from an empty string, which would both give empty data.
  bool nullData;
  DWORD size;
  std::string data;
  bool operator==(const SetCall& other) const {
    return name == other.name && type == other.type && nullData == other.nullData && size == other.size &&
           data == other.data;
  }
};
std::ostream& operator<<(std::ostream& out, const SetCall& call) {
  return out << "\"" << call.name << "\" type " << call.type << (call.nullData ? " null" : "") << " size "
             << call.size;
}
std::vector<SetCall> g_setCalls;
// The hook is a plain function and cannot capture anything, so it finds the patch here. It must be
// set before the server's first call, because the hook dereferences it.
ImportPatch* g_setPatch = nullptr;

// Copies the arguments, then forwards them to the real function, so the server gets a genuine
// result and the values are still written.
LSTATUS WINAPI RecordSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  g_setCalls.push_back(SetCall{name != nullptr ? name : "", type, data == nullptr, size,
                               data != nullptr ? std::string(reinterpret_cast<const char*>(data), size) : ""});
  return g_setPatch->original<decltype(&RegSetValueExA)>()(key, name, reserved, type, data, size);
}

TEST_F(SelfRegistration, ValuesAreWrittenWithTheirTerminatorCounted) {
  ImportPatch patch("advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(&RecordSetValue), server_.module());
  ASSERT_TRUE(patch.active());
  g_setPatch = &patch;
  g_setCalls.clear();
  EXPECT_EQ(server_.RegisterServer(), S_OK);
  const std::string id = std::string(kClassId) + std::string(1, '\0');
  std::vector<SetCall> expected = {
      {"", REG_SZ, false, static_cast<DWORD>(path_.size() + 1), path_ + std::string(1, '\0')},
      {"ThreadingModel", REG_SZ, false, 5, std::string("Both", 5)},
      {"", REG_SZ, false, 39, id},
      {kOwnMarker, REG_SZ, false, 1, std::string(1, '\0')},
      {"", REG_SZ, false, 39, id},
  };
  EXPECT_EQ(g_setCalls, expected);
  g_setPatch = nullptr;
}

// The second attempt finds no entries of its own and must report that while leaving the parent
// keys as they are.
TEST_F(SelfRegistration, UnregistrationRemovesThemAndTwiceFails) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.machine()), Parents());
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_EQ(DumpTree(sandbox_.machine()), Parents());
}

// The choice made by DllInstall lasts in the loaded module: both the registration and the later
// unregistration work on the user root.
TEST_F(SelfRegistration, InstallThenRegisterGoesToTheCurrentUser) {
  EXPECT_EQ(server_.Install(FALSE, nullptr), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.user()), Tree()) << "DllInstall itself registers nothing";
  EXPECT_EQ(server_.RegisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.user()), Registered(path_));
  EXPECT_EQ(DumpTree(sandbox_.machine()), Tree());
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.user()), Parents());
}

// A foreign class id already under the independent ProgId survives both steps, while the class
// entries and the versioned ProgId come and go as usual.
TEST_F(SelfRegistration, RegistrationKeepsAnotherClassUnderTheIndependentProgId) {
  const std::string other = "{00000000-1111-2222-3333-444444444444}";
  SetSz(sandbox_.machine(), "Software\\Classes\\Halberdcallgate\\CLSID", nullptr, other);
  EXPECT_EQ(server_.RegisterServer(), S_OK);
  Tree expected = Registered(path_);
  expected["Software\\Classes\\Halberdcallgate\\CLSID|"] = Sz(other);
  EXPECT_EQ(DumpTree(sandbox_.machine()), expected);
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  Tree left = Parents();
  left["Software\\Classes\\Halberdcallgate\\"] = {0, L""};
  left["Software\\Classes\\Halberdcallgate\\CLSID\\"] = {0, L""};
  left["Software\\Classes\\Halberdcallgate\\CLSID|"] = Sz(other);
  EXPECT_EQ(DumpTree(sandbox_.machine()), left);
}

// The stored class id is still recognised as the server's own when its hex digits are in lower
// case.
TEST_F(SelfRegistration, OwnClassIdInAnotherCaseIsRemoved) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  SetSz(sandbox_.machine(), "Software\\Classes\\Halberdcallgate\\CLSID", nullptr,
        "{5d1c7a3e-0b94-4f62-8e17-2c6a9f0b4d83}");
  EXPECT_EQ(server_.UnregisterServer(), S_OK);
  EXPECT_EQ(DumpTree(sandbox_.machine()), Parents());
}

// A value that merely begins with the class id is not a match. The call reports failure, yet the
// class entries and the versioned ProgId are gone afterwards.
TEST_F(SelfRegistration, LongerIndependentValueFailsAndStays) {
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  const std::string longer = std::string(kClassId) + "x";
  SetSz(sandbox_.machine(), "Software\\Classes\\Halberdcallgate\\CLSID", nullptr, longer);
  EXPECT_EQ(server_.UnregisterServer(), SELFREG_E_CLASS);
  Tree left = Parents();
  left["Software\\Classes\\Halberdcallgate\\"] = {0, L""};
  left["Software\\Classes\\Halberdcallgate\\CLSID\\"] = {0, L""};
  left["Software\\Classes\\Halberdcallgate\\CLSID|"] = Sz(longer);
  EXPECT_EQ(DumpTree(sandbox_.machine()), left);
}

// The other build's marker as this version writes it (an empty string) and as earlier versions
// wrote it (a REG_SZ of no bytes): either keeps both ProgIDs.
TEST_F(SelfRegistration, OtherBuildsMarkerKeepsBothProgIds) {
  for (DWORD markerBytes : {1u, 0u}) {
    SCOPED_TRACE(markerBytes);
    ASSERT_EQ(server_.RegisterServer(), S_OK);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(sandbox_.machine(), "Software\\Classes\\Halberdcallgate.2\\CLSID", 0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, kOtherMarker, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), markerBytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(server_.UnregisterServer(), S_OK);
    Tree expected = Registered(path_);
    for (auto it = expected.begin(); it != expected.end();) {
      it = it->first.rfind(kClassKey, 0) == 0 ? expected.erase(it) : std::next(it);
    }
    expected.erase(std::string("Software\\Classes\\Halberdcallgate.2\\CLSID|") + kOwnMarker);
    expected[std::string("Software\\Classes\\Halberdcallgate.2\\CLSID|") + kOtherMarker] =
        markerBytes != 0 ? Sz("") : Value{REG_SZ, L""};
    EXPECT_EQ(DumpTree(sandbox_.machine()), expected);
    ASSERT_EQ(SHDeleteKeyA(sandbox_.machine(), "Software\\Classes\\Halberdcallgate.2"), ERROR_SUCCESS);
    SHDeleteKeyA(sandbox_.machine(), "Software\\Classes\\Halberdcallgate");
  }
}

// Runs the helper program with a command line of our choice inside its own sandbox.
class CommandLine : public ::testing::Test {
 protected:
  // The result is the helper's exit code, compared with an HRESULT. The tail is appended
  // unchanged, since its leading and trailing spaces are part of what is tested.
  DWORD RunHelper(const std::wstring& steps, const std::wstring& tail) {
    std::wstring program = BesideProgram(L"halbgate_register_helper.exe");
    std::wstring line = L"\"" + program + L"\" " + base_ + L" " + steps + tail;
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      ADD_FAILURE() << "helper did not start: " << GetLastError();
      return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Equal to neither result the tests expect, so a code that could not be read fails the
    // comparison.
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }
  // Reads what the helper left behind. This process has no redirection of its own here, so the
  // real user root is the right place; an absent key gives an empty tree.
  Tree Under(const wchar_t* root) {
    HKEY key;
    Tree tree;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (base_ + L"\\" + root).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return tree;
    }
    tree = DumpTree(key);
    RegCloseKey(key);
    return tree;
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }
  std::wstring base_ = SandboxBase(L"line");
  // The helper's entries are expected to name the server file beside the program, not a temporary
  // copy as in the other fixture.
  std::string path_ = [] {
    std::wstring wide = BesideProgram(kServerFileName);
    return std::string(wide.begin(), wide.end());
  }();
};

TEST_F(CommandLine, InstallSwitchRegistersForTheCurrentUser) {
  // The switch counts in either case, with several spaces after it, and behind another switch.
  for (const wchar_t* tail : {L" /i x", L" /I  tail", L" /s /i /n"}) {
    SCOPED_TRACE(std::string(tail, tail + wcslen(tail)));
    ASSERT_EQ(RunHelper(L"r", tail), static_cast<DWORD>(S_OK));
    EXPECT_EQ(Under(L"user"), Registered(path_));
    EXPECT_EQ(Under(L"machine"), Tree());
    // Unregistration does not read the command line: from a plain process it works on the machine.
    EXPECT_EQ(RunHelper(L"u", L""), static_cast<DWORD>(SELFREG_E_CLASS));
    // TearDown runs once per test, so each round has to remove its own entries before the next.
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
}

TEST_F(CommandLine, SwitchWithoutTheFollowingSpaceDoesNotCount) {
  // In turn: nothing after the switch, a letter after it, a dash for the slash, and another
  // letter.
  for (const wchar_t* tail : {L" /i", L" /ix", L" -i ", L" /j "}) {
    SCOPED_TRACE(std::string(tail, tail + wcslen(tail)));
    ASSERT_EQ(RunHelper(L"r", tail), static_cast<DWORD>(S_OK));
    EXPECT_EQ(Under(L"machine"), Registered(path_));
    EXPECT_EQ(Under(L"user"), Tree());
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
}

TEST_F(CommandLine, InstallThenRegisterAndUnregisterInOneProcess) {
  ASSERT_EQ(RunHelper(L"ir", L""), static_cast<DWORD>(S_OK));
  EXPECT_EQ(Under(L"user"), Registered(path_));
  EXPECT_EQ(Under(L"machine"), Tree());
  // This is a new process that has forgotten the first one's choice, so the install step is needed
  // again before the unregistration.
  ASSERT_EQ(RunHelper(L"iu", L""), static_cast<DWORD>(S_OK));
  EXPECT_EQ(Under(L"user"), Parents());
}

}  // namespace
