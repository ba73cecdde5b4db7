/*
 * Checks how SplitFunctionSpec takes a library text apart in place: the text is cut at a colon and
 * the part behind it comes back as a name or an ordinal. A table of texts that succeed drives one
 * parameterized test, and a second test runs ordinals that are refused. Both hand over a private
 * copy, because the function writes into the buffer it is given.
 */
#include <gtest/gtest.h>
#include <string>
#include "register/register.h"
#include "resources/message_ids.h"

namespace {

// One row of the table. The function field is compared only for kName and the ordinal only for
// kOrdinal, so other rows fill them with nullptr and 0.
struct SplitCase {
  const wchar_t* text;
  const wchar_t* library;   // the text after the cut
  FunctionKind kind;
  const wchar_t* function;  // kName
  uint16_t ordinal;         // kOrdinal
};

// Lets the test library show the row's text in its messages. Narrowing unit by unit is enough
// because the rows are plain ASCII.
void PrintTo(const SplitCase& c, std::ostream* os) {
  std::wstring text(c.text);
  *os << '"' << std::string(text.begin(), text.end()) << '"';
}

class SplitFunctionSpecCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFunctionSpecCases, CutsAndReadsTheFunctionPart) {
  const SplitCase& c = GetParam();
  std::wstring text = c.text;
  // Copied before the call, since the messages need the whole text and the cut shortens it.
  std::wstring title(c.text);
  Result<FunctionSpec> split = SplitFunctionSpec(&text[0]);
  ASSERT_TRUE(split.ok()) << std::string(title.begin(), title.end());
  EXPECT_STREQ(text.c_str(), c.library);
  ASSERT_EQ(static_cast<int>(split.value().kind), static_cast<int>(c.kind)) << std::string(title.begin(), title.end());
  if (c.kind == FunctionKind::kName) {
    EXPECT_STREQ(split.value().name, c.function);
    // The name lies in the text itself, just after the cut.
    EXPECT_EQ(split.value().name, text.c_str() + wcslen(c.library) + 1);
  }
  if (c.kind == FunctionKind::kOrdinal) EXPECT_EQ(split.value().ordinal, c.ordinal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitFunctionSpecCases,
    ::testing::Values(
        SplitCase{L"D:\\dir\\lib.dll", L"D:\\dir\\lib.dll", FunctionKind::kNone, nullptr, 0},
        SplitCase{L"D:\\dir\\lib.dll:Func", L"D:\\dir\\lib.dll", FunctionKind::kName, L"Func", 0},
        SplitCase{L"lib.dll:Func", L"lib.dll", FunctionKind::kName, L"Func", 0},
        SplitCase{L"lib.dll:12", L"lib.dll", FunctionKind::kOrdinal, nullptr, 12},
        SplitCase{L"lib.dll:0x0C", L"lib.dll", FunctionKind::kOrdinal, nullptr, 12},
        SplitCase{L"lib.dll:1", L"lib.dll", FunctionKind::kOrdinal, nullptr, 1},
        SplitCase{L"lib.dll:65535", L"lib.dll", FunctionKind::kOrdinal, nullptr, 65535},
        SplitCase{L"lib.dll:12abc", L"lib.dll", FunctionKind::kName, L"12abc", 0},
        SplitCase{L"lib.dll:99999999999", L"lib.dll", FunctionKind::kName, L"99999999999", 0},
        SplitCase{L"lib.dll:-1", L"lib.dll", FunctionKind::kName, L"-1", 0},
        SplitCase{L"lib.dll:", L"lib.dll", FunctionKind::kName, L"", 0},
        SplitCase{L":lib.dll", L":lib.dll", FunctionKind::kNone, nullptr, 0},
        SplitCase{L":", L":", FunctionKind::kNone, nullptr, 0},
        SplitCase{L"D:lib.dll", L"D", FunctionKind::kName, L"lib.dll", 0},
        SplitCase{L"D:/dir/lib.dll", L"D", FunctionKind::kName, L"/dir/lib.dll", 0},
        SplitCase{L"a:b:c", L"a:b", FunctionKind::kName, L"c", 0},
        SplitCase{L"D:\\dir:x\\lib.dll", L"D:\\dir:x\\lib.dll", FunctionKind::kNone, nullptr, 0},
        SplitCase{L"lib.dll", L"lib.dll", FunctionKind::kNone, nullptr, 0},
        SplitCase{L"", L"", FunctionKind::kNone, nullptr, 0}));

// A function part that reads as a 32-bit number must lie in 1 to 65535, or the call fails instead
// of falling back to a name. 4294967295 still fits 32 bits and is refused here, while 99999999999
// in the table does not and becomes a name.
TEST(SplitFunctionSpecOrdinal, OutOfRangeFailsWithInvalidArgument) {
  for (const wchar_t* source : {L"lib.dll:0", L"lib.dll:65536", L"lib.dll:0x10000", L"lib.dll:4294967295",
                                L"lib.dll:0x"}) {
    std::wstring text = source;
    Result<FunctionSpec> split = SplitFunctionSpec(&text[0]);
    ASSERT_FALSE(split.ok()) << std::wstring(source).size();
    EXPECT_EQ(split.failure().messageId, MSG_INVALID_ARGUMENT);
    EXPECT_EQ(split.failure().hresult, E_INVALIDARG);
  }
}

}  // namespace
