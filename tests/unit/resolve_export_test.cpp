/*
 * Loads two fixture libraries from the test program's own folder through ResolveExport and checks
 * which export a name or an ordinal reaches, and what a failed search reports. Most tests go
 * through CallFound, which calls the export, so the number it returns tells which one was found. A
 * successful result carries a library reference that the test must free; the Loaded checks rest on
 * this, as one leaked reference would keep the module mapped.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "register/register.h"
#include "resources/message_ids.h"

namespace {

// Keeps everything up to the last backslash. Without a backslash find_last_of gives npos, npos + 1
// wraps to 0 and the bare file name remains.
std::wstring BesideProgram(const wchar_t* fileName) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  result.resize(result.find_last_of(L'\\') + 1);
  return result + fileName;
}

const std::wstring& OrdinalLibrary() {
  static const std::wstring path = BesideProgram(L"halbgate_fixture_ordinals.dll");
  return path;
}

using Function = int (*)();

// Calls the export found for the function and gives the library reference back; -1 when nothing is found.
int CallFound(FunctionSpec function, Failure* failure = nullptr) {
  // A Failure passed in is written only when the search fails; after a success it keeps what the
  // caller put there.
  Result<ResolvedExport> found = ResolveExport(OrdinalLibrary().c_str(), function, nullptr);
  if (!found.ok()) {
    if (failure != nullptr) *failure = found.failure();
    return -1;
  }
  // The call comes before FreeLibrary, which may unmap the code the address points into.
  int value = reinterpret_cast<Function>(const_cast<void*>(found.value().address))();
  FreeLibrary(found.value().module);
  return value;
}

FunctionSpec Name(const wchar_t* name) { return FunctionSpec{FunctionKind::kName, name, 0}; }
FunctionSpec Ordinal(uint16_t ordinal) { return FunctionSpec{FunctionKind::kOrdinal, nullptr, ordinal}; }

// GetModuleHandleW adds no reference, so asking does not itself keep the library loaded.
bool Loaded() { return GetModuleHandleW(OrdinalLibrary().c_str()) != nullptr; }

TEST(ResolveExport, FindsByOrdinalAndByName) {
  EXPECT_EQ(CallFound(Ordinal(12)), 12);
  EXPECT_EQ(CallFound(Ordinal(7)), 7);  // exported without a name
  EXPECT_EQ(CallFound(Ordinal(1)), 1);
  EXPECT_EQ(CallFound(Name(L"Func")), 42);
  // The kind decides, not the spelling: as a name this reaches the export that returns 1200, not
  // ordinal 12.
  EXPECT_EQ(CallFound(Name(L"12abc")), 1200);
  EXPECT_FALSE(Loaded());
}

TEST(ResolveExport, RetriesANameWithA) {
  EXPECT_EQ(CallFound(Name(L"")), 65);  // "" is not exported, "A" is
}

TEST(ResolveExport, CutsLongNamesTo255Bytes) {
  std::wstring exported = std::wstring(254, L'L') + L"A";
  // 254 letters and the final A make exactly 255 bytes, so nothing is cut.
  EXPECT_EQ(CallFound(Name(exported.c_str())), 255);
  // 254 letters: found with the 'A' appended.
  EXPECT_EQ(CallFound(Name(exported.substr(0, 254).c_str())), 255);
  // 300 units: only the first 255 bytes are looked up, and nothing beyond the buffer is touched.
  std::wstring longer = exported + std::wstring(45, L'x');
  EXPECT_EQ(CallFound(Name(longer.c_str())), 255);
  // 255 bytes with no room for the 'A': the retry looks up the same cut name and finds nothing.
  Failure failure{};
  std::wstring full = std::wstring(300, L'L');
  // The cut name is 255 times L, while the export has an A in the last place.
  EXPECT_EQ(CallFound(Name(full.c_str()), &failure), -1);
  EXPECT_EQ(failure.messageId, MSG_FUNCTION_NOT_FOUND);
  EXPECT_FALSE(Loaded());
}

TEST(ResolveExport, MissingFunctionFailsAndGivesTheLibraryBack) {
  for (FunctionSpec function : {Name(L"Nothing"), Ordinal(13), Ordinal(65535)}) {
    Failure failure{};
    EXPECT_EQ(CallFound(function, &failure), -1);
    EXPECT_EQ(failure.messageId, MSG_FUNCTION_NOT_FOUND);
    EXPECT_EQ(failure.hresult, TYPE_E_DLLFUNCTIONNOTFOUND);
    EXPECT_FALSE(Loaded());
  }
}

TEST(ResolveExport, NoWideRetry) {
  std::wstring fixture = BesideProgram(L"halbgate_fixture.dll");
  Result<ResolvedExport> found = ResolveExport(fixture.c_str(), Name(L"FixtureBar"), nullptr);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.failure().messageId, MSG_FUNCTION_NOT_FOUND);
}

TEST(ResolveExport, ExactNameWinsOverTheAForm) {
  std::wstring fixture = BesideProgram(L"halbgate_fixture.dll");
  Result<ResolvedExport> found = ResolveExport(fixture.c_str(), Name(L"FixtureBoth"), nullptr);
  ASSERT_TRUE(found.ok());
  auto function = reinterpret_cast<int (*)(int)>(const_cast<void*>(found.value().address));
  EXPECT_EQ(function(10), 13);
  FreeLibrary(found.value().module);
}

TEST(ResolveExport, LibraryThatCannotLoadFails) {
  // No library is loaded in these cases, so there is no reference to free.
  for (const wchar_t* library : {L"no-such-library.dll", L"", L":lib.dll"}) {
    Result<ResolvedExport> found = ResolveExport(library, Name(L"Func"), nullptr);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.failure().messageId, MSG_CANT_LOAD_LIBRARY);
    EXPECT_EQ(found.failure().hresult, TYPE_E_CANTLOADLIBRARY);
  }
}

}  // namespace
