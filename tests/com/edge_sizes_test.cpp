// Sizes at the edges: counts near 2^32 for Space, MemAlloc, MemRead and MemWrite, a signature of
// 300 letters, a code page name one character too long for the registry path, and a function
// name longer than the 256-byte ANSI buffer of the export lookup. Each must give a usable result
// of exactly the asked size or a clean refusal, never a buffer that wrapped to a small size.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "unit/import_patch.h"

using namespace comtest;

namespace {

const uint32_t kHugeCounts[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};

struct EdgeSizes : ::testing::Test {
  void SetUp() override { object_ = CreateObject(); ASSERT_NE(object_, nullptr); }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
  }
  CallOutcome CallWith(const wchar_t* name, std::vector<VARIANT> args) {
    CallOutcome outcome = Call(object_, name, args);
    ClearAll(args);
    return outcome;
  }
  IDispatch* object_ = nullptr;
};

// A refusal for want of memory: the bare HRESULT, no exception text, no result.
void ExpectOutOfMemory(const CallOutcome& outcome, const std::string& what) {
  EXPECT_EQ(outcome.hr, E_OUTOFMEMORY) << what;
  EXPECT_EQ(outcome.excep.wCode, 0) << what;
  EXPECT_EQ(outcome.result.vt, VT_EMPTY) << what;
}

void ExpectInvalid(const CallOutcome& outcome, const std::string& what) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << what;
  EXPECT_EQ(outcome.excep.wCode, 1037) << what;
  EXPECT_EQ(outcome.result.vt, VT_EMPTY) << what;
}

std::string Count(uint32_t count) { return "count " + std::to_string(count); }

TEST_F(EdgeSizes, SpaceOfCountsNearFourGigaCharactersIsRefusedOrExact) {
  for (uint32_t count : kHugeCounts) {
    CallOutcome outcome = CallWith(L"Space", {UI8(count)});
    if (outcome.hr == S_OK) {
      ASSERT_EQ(outcome.result.vt, VT_BSTR);
      EXPECT_EQ(SysStringLen(outcome.result.bstrVal), count) << "a string of another length came back";
    } else {
      ExpectOutOfMemory(outcome, Count(count));
    }
  }
}

TEST_F(EdgeSizes, MemAllocOfCountsNearFourGigabytesGivesAUsableBlockOrRefuses) {
  for (uint32_t count : kHugeCounts) {
    for (int zeroFill : {0, 1}) {
      CallOutcome outcome = CallWith(L"MemAlloc", {UI8(count), I4(zeroFill)});
      const std::string what = Count(count) + " zeroFill " + std::to_string(zeroFill);
      if (outcome.hr != S_OK) {
        ExpectOutOfMemory(outcome, what);
        continue;
      }
      printf("MemAlloc %s: a block came back\n", what.c_str());
      auto* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(outcome.Int()));
      ASSERT_NE(block, nullptr) << what;
      // The heap must know the block as at least that large: no size that wrapped.
      EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), static_cast<SIZE_T>(count)) << what;
      if (zeroFill == 1) {
        EXPECT_EQ(block[0], 0) << what;
        EXPECT_EQ(block[count - 1], 0) << what;
      }
      block[0] = 0x11;
      block[count - 1] = 0x22;
      EXPECT_EQ(block[count - 1], 0x22) << what;
      CallOutcome freed = CallWith(L"MemFree", {Ptr(block)});
      EXPECT_EQ(freed.hr, S_OK) << what;
    }
  }
}

// Readable memory of more than 4 GiB, so that a read of any count stays inside memory of ours; its
// pages cost nothing until touched. Falls back to one page when the system refuses it.
class WideRegion {
 public:
  WideRegion() {
    size_ = 0x100001000ull;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) {
      size_ = 4096;
      base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
  }
  ~WideRegion() { VirtualFree(base_, 0, MEM_RELEASE); }
  uint8_t* base() const { return base_; }
  bool wide() const { return size_ > 4096; }

 private:
  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
};

TEST_F(EdgeSizes, MemReadWhoseTextWouldPassFourGigabytesIsRefused) {
  WideRegion region;
  ASSERT_NE(region.base(), nullptr);
  if (!region.wide()) printf("no 4 GiB region to read from: a read past one page would fault\n");
  struct Case {
    uint32_t count, groupSize, groupsPerLine;
  };
  // The text takes 2N digits, one separator per group and one more per line break; in 32-bit
  // arithmetic the last three sizes wrap to 1, 3 and 1 bytes.
  const Case cases[] = {{0xFFFFFFFFu, 0, 0}, {0x80000000u, 0, 0}, {0x7FFFFFFFu, 0, 0},
                        {0x80000000u, 0, 0}, {0x55555556u, 1, 0}, {0x40000000u, 1, 1}};
  for (const Case& c : cases) {
    CallOutcome outcome = CallWith(L"MemRead", {Ptr(region.base()), UI8(c.count), UI8(c.groupSize), UI8(c.groupsPerLine)});
    const std::string what = Count(c.count) + " group " + std::to_string(c.groupSize) + " line " + std::to_string(c.groupsPerLine);
    if (outcome.hr == DISP_E_EXCEPTION) {
      ExpectInvalid(outcome, what);
    } else {
      ExpectOutOfMemory(outcome, what);
    }
  }
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST_F(EdgeSizes, MemWriteWithCountsNearFourGigabytesWritesNothing) {
  // A long text of valid digits: were the digit buffer sized 2 * count + 1 in 32 bits, a count of
  // 0x80000000 would give one byte and the digits would run over the heap.
  const std::wstring digits(200000, L'0');
  for (uint32_t count : kHugeCounts) {
    for (const std::wstring& text : {std::wstring(L"0A0B"), digits}) {
      std::vector<uint8_t> target(64, 0x77);
      CallOutcome outcome = CallWith(L"MemWrite", {Str(text.c_str()), Ptr(target.data()), UI8(count)});
      const std::string what = Count(count) + " text of " + std::to_string(text.size());
      if (outcome.hr == DISP_E_EXCEPTION) {
        ExpectInvalid(outcome, what);
      } else {
        ExpectOutOfMemory(outcome, what);
      }
      EXPECT_EQ(target, std::vector<uint8_t>(64, 0x77)) << what << ": memory written";
      ASSERT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << what;
    }
  }
}

std::wstring Letters(size_t count) { return L"i=" + std::wstring(count, L'l'); }

TEST_F(EdgeSizes, SignatureOfThreeHundredLettersIsRefusedByEveryRegistration) {
  const std::wstring fixture = BesideProgram(L"halbgate_fixture.dll") + L":FixtureAdd4";
  const std::wstring tooLong = Letters(300);
  ExpectInvalid(CallWith(L"RegisterAddr", {UI8(0x1000), Str(L"Wide"), Str(tooLong.c_str())}), "RegisterAddr");
  ExpectInvalid(CallWith(L"RegisterCode", {Str(L"C3"), Str(L"Wide"), Str(tooLong.c_str())}), "RegisterCode");
  ExpectInvalid(CallWith(L"Register", {Str(fixture.c_str()), Str(L"Wide"), Str(tooLong.c_str())}), "Register");
  object_->AddRef();  // for the argument, which is cleared after the call
  ExpectInvalid(CallWith(L"RegisterCallback", {Dispatch(object_), Str(tooLong.c_str())}), "RegisterCallback");
  EXPECT_EQ(DispIdOf(object_, L"Wide"), DISPID_UNKNOWN) << "a refused registration added a member";
  // 255 letters still fit the record's counts.
  const std::wstring widest = Letters(255);
  EXPECT_EQ(CallWith(L"RegisterAddr", {UI8(0x1000), Str(L"Widest"), Str(widest.c_str())}).hr, S_OK);
  EXPECT_NE(DispIdOf(object_, L"Widest"), DISPID_UNKNOWN);
}

// Counts the registry keys the server opens while a test watches.
int g_opened = 0;
ImportPatch* g_openPatch = nullptr;
LSTATUS WINAPI CountingOpen(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
  ++g_opened;
  return g_openPatch->original<decltype(&RegOpenKeyExW)>()(root, path, options, access, key);
}

TEST_F(EdgeSizes, CodePageNameTooLongForTheKeyPathIsRefusedWithoutTheRegistry) {
  ImportPatch patch("advapi32.dll", "RegOpenKeyExW", reinterpret_cast<void*>(&CountingOpen), ServerModule());
  ASSERT_TRUE(patch.active());
  g_openPatch = &patch;
  for (size_t length : {238u, 300u, 237u}) {
    const std::wstring name(length, L'q');
    g_opened = 0;
    ExpectInvalid(CallWith(L"StrPut", {Str(L"abc"), UI8(0), Str(name.c_str())}), "StrPut " + std::to_string(length));
    ExpectInvalid(CallWith(L"StrPtr", {Str(L"abc"), Str(name.c_str())}), "StrPtr " + std::to_string(length));
    if (length > 237) {
      EXPECT_EQ(g_opened, 0) << length << " characters reached the registry";
    } else {
      EXPECT_EQ(g_opened, 2) << "a name of 237 characters is looked up";
    }
  }
  g_openPatch = nullptr;
}

// Every name the server hands to GetProcAddress, as bytes.
std::vector<std::string> g_lookups;
ImportPatch* g_lookupPatch = nullptr;
FARPROC WINAPI RecordingLookup(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<uintptr_t>(name) > 0xFFFF) g_lookups.emplace_back(name);
  return g_lookupPatch->original<decltype(&GetProcAddress)>()(module, name);
}

TEST_F(EdgeSizes, FunctionNameLongerThanTheAnsiBufferIsNotFound) {
  ImportPatch patch("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&RecordingLookup), ServerModule());
  ASSERT_TRUE(patch.active());
  g_lookupPatch = &patch;
  const std::wstring library = BesideProgram(L"halbgate_fixture.dll");
  for (wchar_t unit : {L'a', L'\u00e9', L'\u4e00'}) {
    for (size_t length : {255u, 256u, 300u}) {
      const std::wstring name(length, unit);
      const std::string what = "name of " + std::to_string(length) + " units " + std::to_string(unit);
      for (bool inLibraryText : {false, true}) {
        g_lookups.clear();
        const std::wstring text = inLibraryText ? library + L":" + name : library;
        CallOutcome outcome = inLibraryText ? CallWith(L"Register", {Str(text.c_str()), Str(L"Long")})
                                            : CallWith(L"Register", {Str(text.c_str()), Str(name.c_str())});
        EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << what;
        EXPECT_EQ(outcome.excep.wCode, 1026) << what;
        ASSERT_FALSE(g_lookups.empty()) << what;
        for (const std::string& looked : g_lookups) EXPECT_LE(looked.size(), 255u) << what;
      }
    }
  }
  g_lookupPatch = nullptr;
  EXPECT_EQ(DispIdOf(object_, L"Long"), DISPID_UNKNOWN);
}

}  // namespace
