// Code page texts to numbers: letters, «cp» numbers, built-in names, and the MIME charset database
// of the registry with its aliases.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "members/code_page.h"
#include "resources/message_ids.h"

namespace {

struct Case {
  const wchar_t* text;
  uint32_t codePage;
};

// The ASSERT leaves only this helper, so a caller that loops over many texts goes on with the next
// one after a failure.
void ExpectResolves(const wchar_t* text, uint32_t expected) {
  Result<uint32_t> resolved = ResolveCodePage(text);
  ASSERT_TRUE(resolved.ok()) << "text " << (text ? std::string(text, text + wcslen(text)) : "(null)");
  EXPECT_EQ(resolved.value(), expected) << std::string(text ? text : L"", text ? text + wcslen(text) : nullptr);
}

// Checks that a refusal looks the same whatever caused it: one message id and one HRESULT for bad
// numbers, unknown names and broken aliases. The text must not be null, because the failure output
// measures it.
void ExpectRefused(const wchar_t* text) {
  Result<uint32_t> resolved = ResolveCodePage(text);
  ASSERT_FALSE(resolved.ok()) << std::string(text, text + wcslen(text)) << " gave " << resolved.value();
  EXPECT_EQ(resolved.failure().messageId, MSG_INVALID_ARGUMENT);
  EXPECT_EQ(resolved.failure().hresult, E_INVALIDARG);
}

// The trailing backslash lets a charset name be appended directly to form the key path.
const wchar_t kCharsetRoot[] = L"MIME\\Database\\Charset\\";

// Charset keys made for one test and removed at its end, whatever happens. The database is the
// prefix's, shared with the other tree's tests that run at the same time and make keys of the same
// names: a named mutex (the prefix's too) lets one test at a time change it, from before it first
// looks at its names until its keys are gone.
class TestCharsets {
 public:
  TestCharsets() : lock_(CreateMutexW(nullptr, FALSE, L"halbgate-test-charset-database")) {
    EXPECT_NE(lock_, nullptr);
    // Abandoned (the other test died holding it) is as good as free: its keys may stay behind,
    // which the names' own checks would show.
    const DWORD waited = lock_ != nullptr ? WaitForSingleObject(lock_, 60000) : WAIT_FAILED;
    EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << "the charset database stayed locked";
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~TestCharsets() {
    for (const std::wstring& name : made_) RegDeleteKeyW(HKEY_CLASSES_ROOT, (kCharsetRoot + name).c_str());
    if (owned_) ReleaseMutex(lock_);
    if (lock_ != nullptr) CloseHandle(lock_);
  }
  TestCharsets(const TestCharsets&) = delete;
  TestCharsets& operator=(const TestCharsets&) = delete;
  void Encoding(const std::wstring& name, DWORD codePage) {
    HKEY key = Create(name);
    RegSetValueExW(key, L"InternetEncoding", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&codePage), sizeof codePage);
    RegCloseKey(key);
  }
  void Alias(const std::wstring& name, const std::wstring& target) {
    HKEY key = Create(name);
    RegSetValueExW(key, L"AliasForCharset", 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                   static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

 private:
  HKEY Create(const std::wstring& name) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, (kCharsetRoot + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS);
    made_.push_back(name);
    return key;
  }
  HANDLE lock_;
  bool owned_ = false;
  std::vector<std::wstring> made_;
};

// Looks without creating, unlike TestCharsets, so it can test what the system itself provides.
bool CharsetKeyExists(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (kCharsetRoot + name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

TEST(CodePage, LettersNumbersAndBuiltinNames) {
  // A null text is valid input and gives 1200, the same number as the letter w.
  EXPECT_EQ(ResolveCodePage(nullptr).value(), 1200u);
  // The lower-case and upper-case cp prefixes read digits up to the first other character:
  // "cp1252xyz" gives 1252, while "cp" and "cpabc" have no digits and give 0. The UTF names match
  // in any case.
  const Case cases[] = {
      {L"w", 1200},        {L"s", 0},           {L"z", 1},
      {L"cp1251", 1251},   {L"CP1251", 1251},   {L"cp", 0},
      {L"cpabc", 0},       {L"cp1", 1},         {L"cp1200", 1200},
      {L"CP1201", 1201},   {L"cp65001", 65001}, {L"cp1252xyz", 1252},
      {L"utf-8", 65001},   {L"UTF-8", 65001},   {L"Utf-8", 65001},
      {L"UTF-16", 1200},   {L"utf-16 le", 1200}, {L"UTF-16 BE", 1201},
      {L"utf-16 be", 1201}, {L"utf-7", 65000},
  };
  for (const Case& c : cases) ExpectResolves(c.text, c.codePage);
}

TEST(CodePage, RefusesNumbersThatNameNoInstalledCodePage) {
  // The capital W is refused although w resolves, so the one-letter forms are case-sensitive.
  // "foo-bar" matches no form and relies on the registry having no such charset.
  for (const wchar_t* text : {L"cp7", L"cp-5", L"CP123456", L"W", L"foo-bar"}) ExpectRefused(text);
}

TEST(CodePage, CharsetNamesGoThroughTheRegistry) {
  // The lookups below rest on entries the system provides, so the test stops here with a clear
  // message when they are absent.
  ASSERT_TRUE(CharsetKeyExists(L"koi8-r")) << "the prefix has no MIME charset database";
  ExpectResolves(L"koi8-r", 20866);
  ExpectResolves(L"KOI8-R", 20866);  // registry keys ignore case
  ExpectResolves(L"windows-1251", 1251);
  ExpectResolves(L"x-cp1251", 1251);  // an alias of windows-1251
}

// Cp1250, not Cp1251: other tests, which take no lock, expect "Cp1251" to be refused.
TEST(CodePage, MixedCaseCpPrefixIsACharsetName) {
  TestCharsets charsets;
  ExpectRefused(L"Cp1250");  // not a number: no charset of that name
  ExpectRefused(L"cP1250");
  charsets.Encoding(L"Cp1250", 20866);
  ExpectResolves(L"Cp1250", 20866);
  ExpectResolves(L"cp1250", 1250);  // the number form does not look at the registry
}

TEST(CodePage, UTF16WithoutSpaceIsNoBuiltinName) {
  TestCharsets charsets;
  // The built-in name is "utf-16 le", with a space, and gives 1200. Storing 1201 under the
  // spelling without a space makes a built-in match visible as a wrong number.
  charsets.Encoding(L"UTF-16LE", 1201);
  ExpectResolves(L"UTF-16LE", 1201);
}

TEST(CodePage, RegistryNumbersFollowTheNumberRules) {
  TestCharsets charsets;
  // A number from the registry is judged like a typed one: 7 is refused as "cp7" is, while 1 and
  // 1201 pass as "cp1" and "CP1201" do.
  charsets.Encoding(L"halbgate-test-none", 7);
  charsets.Encoding(L"halbgate-test-oem", 1);
  charsets.Encoding(L"halbgate-test-be", 1201);
  ExpectRefused(L"halbgate-test-none");
  ExpectResolves(L"halbgate-test-oem", 1);
  ExpectResolves(L"halbgate-test-be", 1201);
}

TEST(CodePage, AliasChainsAreFollowedButBounded) {
  TestCharsets charsets;
  // A chain of exactly kMaxCharsetAliasDepth aliases resolves; one more does not.
  charsets.Encoding(L"halbgate-test-chain-0", 1251);
  // Key i points to key i - 1 and key 0 holds the number, so resolving key i takes exactly i alias
  // steps. The loop goes one past the limit to have a chain that is too long.
  for (uint32_t i = 1; i <= kMaxCharsetAliasDepth + 1; ++i) {
    charsets.Alias(L"halbgate-test-chain-" + std::to_wstring(i), L"halbgate-test-chain-" + std::to_wstring(i - 1));
  }
  ExpectResolves((L"halbgate-test-chain-" + std::to_wstring(kMaxCharsetAliasDepth)).c_str(), 1251);
  ExpectRefused((L"halbgate-test-chain-" + std::to_wstring(kMaxCharsetAliasDepth + 1)).c_str());
}

TEST(CodePage, AliasCycleFails) {
  TestCharsets charsets;
  // None of these three keys ever leads to a number, so the lookup has to end on its own and
  // report a refusal instead of going round for good.
  charsets.Alias(L"halbgate-test-cycle-a", L"halbgate-test-cycle-b");
  charsets.Alias(L"halbgate-test-cycle-b", L"halbgate-test-cycle-a");
  charsets.Alias(L"halbgate-test-self", L"halbgate-test-self");
  ExpectRefused(L"halbgate-test-cycle-a");
  ExpectRefused(L"halbgate-test-self");
}

TEST(CodePage, AliasIsLookedUpOnlyInTheRegistry) {
  TestCharsets charsets;
  charsets.Alias(L"halbgate-test-alias-utf8", L"UTF-8");   // a built-in name, but not a key here
  charsets.Alias(L"halbgate-test-alias-cp", L"cp1251");    // a number text, not a key
  charsets.Alias(L"halbgate-test-alias-koi", L"koi8-r");
  ExpectResolves(L"halbgate-test-alias-utf8", 65001);      // Wine has a utf-8 key: found there
  // The same text resolves to 1251 when given directly; as an alias target it is only a key name,
  // and no such key exists.
  ExpectRefused(L"halbgate-test-alias-cp");
  ExpectResolves(L"halbgate-test-alias-koi", 20866);
}

TEST(CodePage, KeyWithNeitherValueFails) {
  TestCharsets charsets;
  // Creating the key through the helper puts it on the cleanup list; its only value is then
  // deleted, which leaves a key with neither a number nor an alias.
  charsets.Encoding(L"halbgate-test-empty", 0);
  HKEY key = nullptr;
  // KEY_SET_VALUE is the access right that RegDeleteValueW needs.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(kCharsetRoot) + L"halbgate-test-empty").c_str(), 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, L"InternetEncoding");
  RegCloseKey(key);
  ExpectRefused(L"halbgate-test-empty");
}

TEST(CodePage, AliasLongerThanTheValueBufferFails) {
  TestCharsets charsets;
  // The key name itself is short; the stored target is the long part, 41 units or 82 bytes with
  // its terminator.
  charsets.Alias(L"halbgate-test-long-alias", std::wstring(40, L'a'));
  ExpectRefused(L"halbgate-test-long-alias");
}

TEST(CodePage, NameLengthLimit) {
  // 237 characters still make a key path; 238 do not and never reach the registry.
  TestCharsets charsets;
  // The prefix has 14 characters, so 223 letters fill up to 237. With the 22 characters of
  // kCharsetRoot that makes 259, or 260 with the terminating zero.
  std::wstring longest = L"halbgate-test-" + std::wstring(237 - 14, L'x');
  ASSERT_EQ(longest.size(), 237u);
  charsets.Encoding(longest, 1251);
  ExpectResolves(longest.c_str(), 1251);
  std::wstring tooLong = longest + L"x";
  // This key really exists with a valid number, so the refusal can't be put down to a missing key;
  // only the length is left as the reason.
  charsets.Encoding(tooLong, 1251);
  ExpectRefused(tooLong.c_str());
  // A text far beyond the limit has to be refused in the same way, without a path being built from
  // it.
  ExpectRefused(std::wstring(100000, L'y').c_str());
}
