// The version resource of the built DLL, read as Explorer and installers read it.
#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "unit/utf8_text.h"

using namespace comtest;

using testsupport::Utf8;

namespace {

// version.dll serves this test program only; the server itself does not import it.
struct VersionApi {
  // Must stay the first member: the initialisers below run in declaration order, and Get reads
  // dll.
  HMODULE dll = LoadLibraryW(L"version.dll");
  decltype(&GetFileVersionInfoSizeW) size = Get<decltype(&GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
  decltype(&GetFileVersionInfoW) info = Get<decltype(&GetFileVersionInfoW)>("GetFileVersionInfoW");
  decltype(&VerQueryValueW) query = Get<decltype(&VerQueryValueW)>("VerQueryValueW");
  template <typename F>
  F Get(const char* name) {
    // The detour through void* keeps compilers from warning about a cast between unrelated
    // function pointer types. A name that is not exported gives a null pointer.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  }
};

// Loads the server's whole version resource into data_ before each test. The values that query
// hands out point into data_, so they stay valid only while that vector is neither resized nor
// destroyed.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(api_.query, nullptr);
    std::wstring path = BesideProgram(kServerFileName);
    DWORD handle = 0;
    // The size comes first because info fills a buffer supplied by the caller; 0 means that the
    // file or its version resource could not be read.
    DWORD size = api_.size(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    data_.resize(size);
    ASSERT_TRUE(api_.info(path.c_str(), 0, size, data_.data()));
  }
  // nullptr when the value is absent.
  const wchar_t* Text(const std::wstring& block, const wchar_t* name, UINT* length) {
    void* value = nullptr;
    *length = 0;
    // block is the language and the code page as eight hexadecimal digits, for example 040904e4.
    std::wstring query = L"\\StringFileInfo\\" + block + L"\\" + name;
    if (!api_.query(data_.data(), query.c_str(), &value, length)) return nullptr;
    return static_cast<const wchar_t*>(value);
  }
  VersionApi api_;
  std::vector<BYTE> data_;
};

TEST_F(VersionResource, FixedPart) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(api_.query(data_.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
}

TEST_F(VersionResource, TranslationsNameBothBlocks) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(api_.query(data_.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Two pairs of language and code page, two bytes for each number: 2 * 2 * 2 = 8.
  ASSERT_EQ(length, 8u);
  auto* words = static_cast<const WORD*>(value);
  // The pairs have to spell the names of the string blocks: 0x0409 with 1252 (0x04E4) gives
  // 040904e4, 0x0419 with 1251 (0x04E3) gives 041904e3.
  EXPECT_EQ(words[0], 0x0409);
  EXPECT_EQ(words[1], 1252);
  EXPECT_EQ(words[2], 0x0419);
  EXPECT_EQ(words[3], 1251);
}

TEST_F(VersionResource, StringBlocksInEnglishAndRussian) {
  struct Block {
    const wchar_t* name;
    const wchar_t* description;
  };
  // Takes the pointer size of this program for that of the DLL, so the two must be built for the
  // same platform.
  constexpr bool k64 = sizeof(void*) == 8;
  const Block blocks[] = {{L"040904e4", k64 ? L"Halberdcallgate 64-bit" : L"Halberdcallgate 32-bit"},
                          {L"041904e3", k64 ? L"Halberdcallgate 64 бита" : L"Halberdcallgate 32 бита"}};
  for (const Block& block : blocks) {
    SCOPED_TRACE(Utf8(block.name));
    struct Field {
      const wchar_t* name;
      const wchar_t* value;
    } fields[] = {{L"ProductName", L"Halberdcallgate"},     {L"FileVersion", L"2.1.1.0"},
                  {L"ProductVersion", L"2.1.1.0"},          {L"InternalName", k64 ? L"halbgate" : L"halbgate32"},
                  {L"OriginalFilename", kServerFileName},   {L"FileDescription", block.description}};
    for (const Field& field : fields) {
      UINT length = 0;
      const wchar_t* text = Text(block.name, field.name, &length);
      ASSERT_NE(text, nullptr) << Utf8(field.name);
      EXPECT_EQ(Utf8(text), Utf8(field.value)) << Utf8(field.name);
    }
    UINT length = 99;
    const wchar_t* company = Text(block.name, L"CompanyName", &length);
    ASSERT_NE(company, nullptr) << "CompanyName is present, and empty";
    // The length may count the terminator. Comparing through c_str() stops at the first zero, so
    // one stored zero still passes as empty.
    EXPECT_EQ(std::wstring(company, length).c_str(), std::wstring());
  }
}

}  // namespace
