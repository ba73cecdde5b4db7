// Invoke finds a registered member by its dispatch identifier: each of thousands of members, old
// and new, before and after the object's table of them grows, answers as itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "com/com_client.h"

using namespace comtest;

namespace {

// mov eax, value; ret: the same bytes in both processor modes.
std::wstring ReturnValueCode(uint32_t value) {
  wchar_t text[40];
  swprintf(text, 40, L"B8 %02X %02X %02X %02X C3", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
           value >> 24);
  return text;
}

TEST(MemberIds, EveryMemberAnswersByItsIdentifierAsTheTableGrows) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  std::vector<DISPID> ids;
  auto expectAll = [&](const char* when) {
    for (size_t i = 0; i < ids.size(); ++i) {
      CallOutcome outcome = CallId(object, ids[i]);
      ASSERT_EQ(outcome.hr, S_OK) << when << ", member " << i;
      ASSERT_EQ(outcome.Int(), static_cast<int64_t>(i) * 7 + 1) << when << ", member " << i;
    }
  };
  for (uint32_t i = 0; i < 2500; ++i) {
    const std::wstring name = L"Member" + std::to_wstring(i);
    std::vector<VARIANT> args = {Str(ReturnValueCode(i * 7 + 1).c_str()), Str(name.c_str()), Str(L"r=l")};
    CallOutcome registered = Call(object, L"RegisterCode", args);
    ClearAll(args);
    ASSERT_EQ(registered.hr, S_OK);
    ids.push_back(DispIdOf(object, name.c_str()));
    ASSERT_EQ(ids.back(), static_cast<DISPID>(256 + i));
    // Around the sizes where a table of them would grow, every member is asked again.
    if (i == 63 || i == 64 || i == 65 || i == 1023 || i == 1024) expectAll("after a growth");
  }
  expectAll("2500 members");
  EXPECT_EQ(CallId(object, 256 + 2500).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 0x7FFFFFFF).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 7).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 2).Int(), static_cast<int64_t>(sizeof(void*) * 8)) << "Bitness by its identifier";
  EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
