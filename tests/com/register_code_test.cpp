// RegisterCode through IDispatch: machine code from hexadecimal text placed in executable memory,
// called as a member, and given back with the object.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/com_client.h"

using namespace comtest;

namespace {

// Drives RegisterCode with hexadecimal text and then calls the machine code it stored. Each test
// gets a fresh object, so its first named member has identifier 256 and its code store starts
// empty. Code turns strings into arguments, CodeAt adds the success check and yields the block's
// address, and Run makes the call and frees the arguments. Blocks are laid down in call order, so
// many checks compare addresses relative to an earlier block, and the order of CodeAt calls within
// a test matters.
class RegisterCode : public ::testing::Test {
 protected:
  void SetUp() override { object_ = CreateObject(); }
  void TearDown() override {
    // A count of zero shows that no call kept a reference to the object. A test that releases the
    // object itself must set the pointer to null first, or it would be released twice.
    if (object_ != nullptr) EXPECT_EQ(object_->Release(), 0u);
  }
  // Takes over the arguments: they are cleared after the call, so callers can build strings inline
  // and need no cleanup of their own.
  CallOutcome Run(const wchar_t* name, std::vector<VARIANT> args) {
    CallOutcome outcome = Call(object_, name, args);
    ClearAll(args);
    return outcome;
  }
  // RegisterCode with strings in script order; a null entry is passed as VT_NULL.
  CallOutcome Code(std::vector<const wchar_t*> strings) {
    std::vector<VARIANT> args;
    for (const wchar_t* text : strings) args.push_back(text != nullptr ? Str(text) : Null());
    return Run(L"RegisterCode", args);
  }
  // The block's address comes back as the integer result of the call. On failure this records a
  // test failure but returns null, so callers have to assert on the pointer before reading through
  // it.
  uint8_t* CodeAt(std::vector<const wchar_t*> strings) {
    CallOutcome outcome = Code(strings);
    EXPECT_EQ(outcome.hr, S_OK) << std::string(outcome.Description().begin(), outcome.Description().end());
    return outcome.hr == S_OK ? reinterpret_cast<uint8_t*>(outcome.Int()) : nullptr;
  }
  IDispatch* object_ = nullptr;
};

void ExpectFailure(const CallOutcome& outcome, WORD messageId) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(outcome.excep.wCode, messageId);
}

// Runnable and never writable at the address the script was given.
bool Executable(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_COMMIT &&
         info.Protect == PAGE_EXECUTE_READ;
}

TEST_F(RegisterCode, BareCodeIsStoredAndItsAddressReturned) {
  uint8_t* block = CodeAt({L"C3"});
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0xC3);
  EXPECT_TRUE(Executable(block));
  // No member was added: the first named registration still gets the first registered identifier.
  ASSERT_NE(CodeAt({L"C3", L"Named"}), nullptr);
  EXPECT_EQ(DispIdOf(object_, L"Named"), 256);
}

TEST_F(RegisterCode, ConstantRoutineReturnsItsValue) {
  // B8 loads the next four bytes, lowest first, into eax: 2A 00 00 00 is 42. C3 returns. The same
  // bytes work in 32-bit and 64-bit processes.
  uint8_t* block = CodeAt({L"B8 2A 00 00 00 C3", L"Answer", L"r=l"});
  ASSERT_NE(block, nullptr);
  const uint8_t expected[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  EXPECT_EQ(memcmp(block, expected, sizeof expected), 0);
  CallOutcome outcome = Run(L"Answer", {});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.Int(), 42);
}

TEST_F(RegisterCode, RoutineWithParametersAdds) {
  // x64: lea eax, [rcx + rdx]; ret. x86: mov eax, [esp+4]; add eax, [esp+8]; ret.
  const wchar_t* adder = sizeof(void*) == 8 ? L"8D 04 11 C3" : L"8B 44 24 04 03 44 24 08 C3";
  ASSERT_NE(CodeAt({adder, L"Add", L"i=ll", L"r=l"}), nullptr);
  // The last pair wraps around: 0x7FFFFFFF plus 1 gives 0x80000000, which must come back as the
  // signed value INT32_MIN.
  const int32_t pairs[][2] = {{2, 40}, {-5, 3}, {0x7FFFFFFF, 1}};
  const int32_t sums[] = {42, -2, INT32_MIN};
  for (int i = 0; i < 3; ++i) {
    CallOutcome outcome = Run(L"Add", {I4(pairs[i][0]), I4(pairs[i][1])});
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.Int(), sums[i]);
  }
  EXPECT_EQ(Run(L"Add", {I4(1)}).hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(RegisterCode, TextWithCommentsAndLineBreaks) {
  // The text mixes lower-case digits, both comment forms and both line endings; four bytes remain.
  // In a 32-bit process 48 decodes as dec eax and 31 C0 then clears eax, so the result is zero
  // there too.
  const wchar_t* text =
      L"; returns zero\r\n"
      L"48 31 c0   ; xor rax, rax\r\n"
      L"(then) C3  ; ret\n";
  uint8_t* block = CodeAt({text, L"Zero", L"r=l"});
  ASSERT_NE(block, nullptr);
  const uint8_t expected[] = {0x48, 0x31, 0xC0, 0xC3};
  EXPECT_EQ(memcmp(block, expected, sizeof expected), 0);
  CallOutcome outcome = Run(L"Zero", {});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.Int(), 0);
}

TEST_F(RegisterCode, BlocksFollowEachOtherAtMultiplesOf16) {
  uint8_t* first = CodeAt({L"C3"});
  uint8_t* second = CodeAt({L"90 C3"});
  std::wstring seventeen(2 * 17, L'9');
  uint8_t* third = CodeAt({seventeen.c_str()});
  uint8_t* fourth = CodeAt({L"CC"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(second, first + 16);
  EXPECT_EQ(third, first + 32);
  EXPECT_EQ(fourth, first + 64) << "17 bytes take two blocks of 16";
}

TEST_F(RegisterCode, RefusedTextsLeaveTheStoreUntouched) {
  uint8_t* before = CodeAt({L"C3"});
  ASSERT_NE(before, nullptr);
  const wchar_t* texts[] = {L"", L"   ", L"(only a comment)", L"; only a comment", L"4", L"C3 G0", L"(C3", L"0xC3"};
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(text);
    ExpectFailure(Code({text, L"Never", L"r=l"}), 1037);
  }
  ExpectFailure(Code({nullptr}), 1037);
  EXPECT_EQ(DispIdOf(object_, L"Never"), DISPID_UNKNOWN);
  EXPECT_EQ(CodeAt({L"C3"}), before + 16) << "no refused text took store memory";
}

TEST_F(RegisterCode, RefusedSignatureKeepsTheBlockButAddsNoMember) {
  uint8_t* before = CodeAt({L"C3"});
  ASSERT_NE(before, nullptr);
  ExpectFailure(Code({L"90 C3", L"Broken", L"x=1"}), 1027);
  ExpectFailure(Code({L"90 C3", L"Broken", L"i=l l"}), 1028);
  ExpectFailure(Code({L"90 C3", L"Broken", L"r="}), 1029);
  EXPECT_EQ(DispIdOf(object_, L"Broken"), DISPID_UNKNOWN);
  uint8_t* after = CodeAt({L"CC"});
  EXPECT_EQ(after, before + 16 + 3 * 16) << "each refused registration kept its block";
  EXPECT_EQ(before[16], 0x90);
  EXPECT_EQ(before[17], 0xC3);
}

TEST_F(RegisterCode, LargeBlockGetsAChunkOfItsOwn) {
  // mov eax, 7; 69994 nops; ret: 70000 bytes, more than one 64 KiB section holds.
  std::wstring text = L"B8 07 00 00 00\r\n";
  for (int i = 0; i < 69994; ++i) text += L"90";
  text += L" C3";
  uint8_t* small = CodeAt({L"C3"});
  EXPECT_EQ(CodeAt({L"C3"}), small + 16) << "blocks start at multiples of 16 bytes";
  uint8_t* large = CodeAt({text.c_str(), L"Seven", L"r=l"});
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 0x10000, 0u) << "a fresh section, with no header in it";
  EXPECT_NE(large, small + 32);
  EXPECT_TRUE(Executable(large + 69999));
  CallOutcome outcome = Run(L"Seven", {});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.Int(), 7);
  EXPECT_EQ(CodeAt({L"C3"}), large + 70000) << "the new chunk serves what follows";
}

TEST_F(RegisterCode, ExecutableMemoryGoesWithTheObject) {
  uint8_t* small = CodeAt({L"C3"});
  // 12000 digits make 6000 bytes of 0x99. They are never run; the size is there to bring a second
  // region into play.
  std::wstring text(2 * 6000, L'9');
  uint8_t* large = CodeAt({text.c_str()});
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  ASSERT_TRUE(Executable(small));
  ASSERT_TRUE(Executable(large));
  EXPECT_EQ(object_->Release(), 0u);
  // Keeps TearDown from releasing the object again.
  object_ = nullptr;
  MEMORY_BASIC_INFORMATION info{};
  // VirtualQuery reports on the address range without reading the memory, so it can be asked about
  // blocks that are already gone.
  ASSERT_NE(VirtualQuery(small, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
  ASSERT_NE(VirtualQuery(large, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace

// Many members whose identifiers share the slots of the remembered records, called in changing
// orders: each call must reach its own code.
TEST_F(RegisterCode, EveryMemberOfManyReachesItsOwnCode) {
  constexpr int kMembers = 27;
  for (int i = 0; i < kMembers; ++i) {
    wchar_t code[32];
    // The index becomes the low byte of the returned constant, so a call that lands in another
    // member's code shows up as a wrong number.
    swprintf(code, 32, L"B8 %02X 00 00 00 C3", i);
    const std::wstring name = L"Value" + std::to_wstring(i);
    ASSERT_NE(CodeAt({code, name.c_str(), L"r=l"}), nullptr);
  }
  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < kMembers; ++step) {
      // Rounds 0 and 2 step by 7 (0, 7, 14, 21, 1, ... and 2, 9, 16, 23, 3, ...), and round 1 runs
      // backwards from 26. Since 7 and 27 share no factor, each round still reaches each member
      // once.
      const int i = round == 1 ? kMembers - 1 - step : (step * 7 + round) % kMembers;
      const std::wstring name = L"Value" + std::to_wstring(i);
      CallOutcome outcome = Run(name.c_str(), {});
      ASSERT_EQ(outcome.hr, S_OK) << "member " << i;
      EXPECT_EQ(outcome.Int(), i) << "member " << i << " in round " << round;
    }
  }
}
