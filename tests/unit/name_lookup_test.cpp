// The first-unit quick test of name lookup: only equal first units, or ones 0x20 apart, reach the
// full case-insensitive comparison.
#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "unit/object_fixture.h"

namespace {

// A locale in which the runtime's _wcsicmp folds Cyrillic and Latin Extended letters too.
class FoldingLocale {
 public:
  FoldingLocale() : previous_(setlocale(LC_ALL, nullptr)) { setlocale(LC_ALL, "Russian_Russia.1251"); }
  ~FoldingLocale() { setlocale(LC_ALL, previous_.c_str()); }

 private:
  std::string previous_;
};

class NameLookup : public testsupport::ObjectFixture<BridgeObject, &CreateBridgeObject> {
 protected:
  uint32_t Add(const wchar_t* name) {
    auto* record = static_cast<MemberRecord*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, MemberRecordSize(0)));
    record->name = SysAllocString(name);
    object_->LinkMember(record);
    return record->dispId;
  }
  DISPID Lookup(const wchar_t* name, HRESULT* hr = nullptr) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = 12345;
    HRESULT result = object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (hr != nullptr) *hr = result;
    return id;
  }
};

TEST_F(NameLookup, CasePartnersAtAnotherDistanceAreNotMatched) {
  FoldingLocale locale;
  struct Pair {
    const wchar_t* member;
    const wchar_t* asked;
  } pairs[] = {
      {L"\x0401lka", L"\x0451lka"},  // Cyrillic Io, 0x50 apart
      {L"\x0451zh", L"\x0401zh"},
      {L"\x0100mount", L"\x0101mount"},  // Latin A with macron, 1 apart
      {L"\x0386lpha", L"\x03ACLPHA"},    // Greek Alpha with tonos, 0x26 apart
  };
  for (const Pair& pair : pairs) {
    // The runtime alone calls these names equal; the lookup must still tell them apart.
    ASSERT_EQ(_wcsicmp(pair.member, pair.asked), 0) << "locale does not fold this pair";
    uint32_t id = Add(pair.member);
    HRESULT hr;
    EXPECT_EQ(Lookup(pair.asked, &hr), DISPID_UNKNOWN);
    EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Lookup(pair.member), static_cast<DISPID>(id));
  }
}

TEST_F(NameLookup, CasePartnersThirtyTwoApartAreComparedInFull) {
  FoldingLocale locale;
  uint32_t id = Add(L"\x0414om");  // Cyrillic De; its small letter is 0x20 above
  EXPECT_EQ(Lookup(L"\x0434OM"), static_cast<DISPID>(id));
  // 0x20 apart but no case partners: the full comparison refuses.
  uint32_t at = Add(L"@sign");
  EXPECT_EQ(Lookup(L"`sign"), DISPID_UNKNOWN);
  EXPECT_EQ(Lookup(L"@SIGN"), static_cast<DISPID>(at));
}

TEST_F(NameLookup, NewestRecordOfANameWins) {
  uint32_t first = Add(L"MemAlloc");
  uint32_t second = Add(L"memalloc");
  EXPECT_EQ(first, 256u);
  EXPECT_EQ(second, 257u);
  EXPECT_EQ(Lookup(L"MEMALLOC"), 257);
  EXPECT_EQ(Lookup(L"NumGet"), 255);
}

TEST_F(NameLookup, EmptyAndNullNamesAreUnknown) {
  HRESULT hr;
  EXPECT_EQ(Lookup(L"", &hr), DISPID_UNKNOWN);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Lookup(nullptr, &hr), DISPID_UNKNOWN);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, nullptr, 1, 0, nullptr), E_INVALIDARG);
}

}  // namespace
