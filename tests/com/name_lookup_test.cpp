// GetIDsOfNames as a script host calls it.
#include <gtest/gtest.h>
#include <vector>
#include "com/com_client.h"

using namespace comtest;

namespace {

class NameLookupCom : public ::testing::Test {
 protected:
  // The member initializer of object_ has already run by now, so this stops a test before it calls
  // through a null pointer.
  void SetUp() override { ASSERT_NE(object_, nullptr); }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
  }
  HRESULT Lookup(std::vector<const wchar_t*> names, std::vector<DISPID>* ids, REFIID riid = IID_NULL) {
    // 777 marks entries that the call did not write.
    ids->assign(names.size() + 1, 777);  // one spare entry that must stay untouched
    // The cast only satisfies the signature, which takes non-const strings.
    return object_->GetIDsOfNames(riid, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()), 0,
                                  ids->data());
  }
  IDispatch* object_ = CreateObject();
};

TEST_F(NameLookupCom, CaseOfTheNameDoesNotMatter) {
  for (const wchar_t* name : {L"NumGet", L"numget", L"NUMGET", L"nUmGeT"}) {
    std::vector<DISPID> ids;
    EXPECT_EQ(Lookup({name}, &ids), S_OK);
    EXPECT_EQ(ids[0], 255);
    EXPECT_EQ(ids[1], 777);
  }
}

TEST_F(NameLookupCom, EveryBuiltinIsFoundByItsName) {
  struct Row {
    const wchar_t* name;
    DISPID id;
  } rows[] = {{L"Default", 0},      {L"Version", 1},       {L"Bitness", 2},   {L"lasterror", 3},
              {L"UseLastError", 4}, {L"RegisterCode", 12}, {L"RegisterAddr", 13},
              {L"REGISTERCALLBACK", 14}, {L"Register", 15}, {L"MemZero", 240}, {L"MemRead", 242},
              {L"Space", 250},      {L"StrPut", 252},      {L"NumPut", 254}};
  for (const Row& row : rows) EXPECT_EQ(DispIdOf(object_, row.name), row.id);
  // Prefixes and extensions of names are other names.
  for (const wchar_t* name : {L"Num", L"NumGets", L"Registe", L"RegisterX", L"", L" NumGet"}) {
    // Names must match in full: neither a prefix, an added letter nor a leading space is
    // tolerated, and the empty name finds nothing.
    EXPECT_EQ(DispIdOf(object_, name), DISPID_UNKNOWN);
  }
}

TEST_F(NameLookupCom, MissDoesNotStopTheOtherNames) {
  std::vector<DISPID> ids;
  EXPECT_EQ(Lookup({L"Version", L"NoSuchMember"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  // The miss comes first here: the ids after it are still filled in, and only the return value
  // tells that one name failed.
  EXPECT_EQ(Lookup({L"NoSuchMember", L"Bitness", L"MemAlloc"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], 2) << "later names are member names too, not parameter names";
  EXPECT_EQ(ids[2], 245);
  EXPECT_EQ(ids[3], 777);
}

TEST_F(NameLookupCom, OnlyTheNullInterfaceIsAccepted) {
  for (const IID& riid : {IID_IDispatch, IID_IUnknown}) {
    std::vector<DISPID> ids;
    // Both names exist, so the interface is the only reason to fail, and it has to be checked
    // before any id is written.
    EXPECT_EQ(Lookup({L"NumGet", L"Version"}, &ids, riid), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(ids[0], 777);
    EXPECT_EQ(ids[1], 777);
  }
}

TEST_F(NameLookupCom, NoNamesIsSuccess) {
  DISPID id = 777;
  // With a count of 0 the null name array must not be read, nor the id written.
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, nullptr, 0, 0, &id), S_OK);
  EXPECT_EQ(id, 777);
}

}  // namespace
