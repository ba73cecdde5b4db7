// The memory handlers and RegisterCode called directly, as Invoke calls them: each borrows exactly
// one temporary of the size computed in advance, and gives nothing to the store when it refuses.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/code_store.h"
#include "resources/message_ids.h"

namespace {

// Calls the member handlers directly with hand-built argument areas, and checks their results
// along with the memory they borrowed. Every test starts with a new bridge object and a new
// CallScratch; handlers note their buffers in the scratch, and TemporarySizes reads the sizes back
// from the heap. ReleaseTemporaries empties the scratch between calls where a test looks at the
// latest call alone. RegisterCodeMember also changes the object, so its tests look at the code
// store and the head of the member chain.
class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = CreateBridgeObject();
    ASSERT_NE(object_, nullptr);
    StartCallScratch(&scratch_, 0);
  }
  void TearDown() override {
    ReleaseTemporaries(&scratch_);
    object_->Release();
  }
  // The byte temporaries the call borrowed, by size.
  std::vector<size_t> TemporarySizes() const {
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < scratch_.byteTempCount; ++i) {
      // HeapSize returns the size that was requested, not a rounded one, which lets the tests
      // compare for equality.
      sizes.push_back(HeapSize(g_module.processHeap, 0, scratch_.byteTemps[i]));
    }
    return sizes;
  }
  BridgeObject* object_ = nullptr;
  CallScratch scratch_;
};

// A pointer travels in a Slot as its 64-bit integer value.
uint64_t Arg(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

TEST_F(Handlers, MemReadBorrowsOneBufferOfTheComputedSize) {
  struct Case {
    uint32_t count, groupSize, groupsPerLine;
    const char* text;
  };
  const uint8_t bytes[10] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C, 0x9D};
  const Case cases[] = {
      {10, 2, 0, "0A1B 2C3D 4E5F 6A7B 8C9D"},
      {10, 4, 2, "0A1B2C3D 4E5F6A7B\r\n8C9D"},
      {10, 3, 0, "0A1B2C 3D4E5F 6A7B8C 9D"},
      {4, 0, 0, "0A1B2C3D"},
      {4, 2, 2, "0A1B 2C3D"},
      {4, 1, 2, "0A 1B\r\n2C 3D"},
      {10, 1, 1, "0A\r\n1B\r\n2C\r\n3D\r\n4E\r\n5F\r\n6A\r\n7B\r\n8C\r\n9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReleaseTemporaries(&scratch_);
    const Slot area[4] = {Arg(bytes), c.count, c.groupSize, c.groupsPerLine};
    Result<NativeResult> read = MemReadMember(object_, &scratch_, nullptr, area);
    ASSERT_TRUE(read.ok());
    EXPECT_STREQ(reinterpret_cast<const char*>(read.value().integer), c.text);
    // Each full group adds one character for its separator, and each full line one more for the
    // second character of "\r\n". Ten bytes in groups of 4, two to a line, give 10 / 4 = 2 groups
    // and 2 / 2 = 1 line, so 20 + 2 + 1 + 1 = 24, exactly the text and its terminator. When the
    // count ends on a group boundary the size is an upper bound: 4, 2, 2 gives 12 for a text that
    // needs 10.
    const uint64_t groups = c.groupSize ? c.count / c.groupSize : 0;
    const uint64_t lines = c.groupsPerLine ? groups / c.groupsPerLine : 0;
    EXPECT_EQ(TemporarySizes(), std::vector<size_t>{2 * c.count + groups + lines + 1});
  }
}

TEST_F(Handlers, MemReadOfNothingBorrowsNothing) {
  // With a count of 0 even a null address is accepted, and the empty string returned does not come
  // from a temporary.
  const Slot area[4] = {0, 0, 3, 1};
  Result<NativeResult> read = MemReadMember(object_, &scratch_, nullptr, area);
  ASSERT_TRUE(read.ok());
  EXPECT_STREQ(reinterpret_cast<const char*>(read.value().integer), "");
  EXPECT_EQ(scratch_.byteTempCount, 0u);
}

TEST_F(Handlers, MemWriteBorrowsOneBufferSizedByCountOrText) {
  uint8_t destination[4] = {};
  const wchar_t* text = L"0A 0B 0C ; tail";
  const Slot whole[3] = {Arg(text), Arg(destination), 0};
  ASSERT_TRUE(MemWriteMember(object_, &scratch_, nullptr, whole).ok());
  // A count of 0 means the whole text, so its length sets the size: 15 units and a terminator make
  // 16, although only six digits are stored.
  EXPECT_EQ(TemporarySizes(), std::vector<size_t>{wcslen(text) + 1});
  ReleaseTemporaries(&scratch_);
  const Slot counted[3] = {Arg(text), Arg(destination), 2};
  Result<NativeResult> written = MemWriteMember(object_, &scratch_, nullptr, counted);
  ASSERT_TRUE(written.ok());
  // The result is the address just past the last byte written.
  EXPECT_EQ(written.value().integer, Arg(destination + 2));
  EXPECT_EQ(TemporarySizes(), std::vector<size_t>{5});
}

TEST_F(Handlers, MemWriteCountBeyondTheTextIsRefusedBeforeBorrowing) {
  uint8_t destination[4] = {1, 2, 3, 4};
  // "0A0B" holds two bytes, so 3 is already too many. The larger counts matter because of the
  // doubling: in 32 bits, 2 * 0x80000000 wraps to 0 and 2 * 0x80000001 to 2, which would give tiny
  // buffers for huge counts.
  for (uint64_t count : {3ull, 0x80000000ull, 0x80000001ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(count);
    const Slot area[3] = {Arg(L"0A0B"), Arg(destination), count};
    Result<NativeResult> written = MemWriteMember(object_, &scratch_, nullptr, area);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.failure().messageId, MSG_INVALID_ARGUMENT);
    EXPECT_EQ(scratch_.byteTempCount, 0u) << "no 2 * count buffer for a text that cannot fill it";
  }
  EXPECT_EQ(destination[0], 1);
}

TEST_F(Handlers, RegisterCodeBorrowsTextLengthPlusOneAndFillsExactlyTheBytes) {
  const wchar_t* text = L"48 31 C0 (xor) C3";
  const Slot area[5] = {Arg(text), 0, 0, 0, 0};
  Result<NativeResult> placed = RegisterCodeMember(object_, &scratch_, nullptr, area);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(TemporarySizes(), std::vector<size_t>{wcslen(text) + 1});
  ASSERT_NE(object_->codeStore, nullptr);
  const uint8_t* block = reinterpret_cast<const uint8_t*>(placed.value().integer);
  EXPECT_EQ(object_->codeStore->view.exec, block);
  EXPECT_EQ(object_->codeStore->used, 4u) << "the block is exactly the byte count";
  const uint8_t expected[4] = {0x48, 0x31, 0xC0, 0xC3};
  EXPECT_EQ(memcmp(block, expected, 4), 0);
  EXPECT_EQ(object_->Members()->dispId, 255u) << "no name, no member";
}

TEST_F(Handlers, RegisterCodeRefusalsLeaveTheStoreEmpty) {
  // The cast gives the null entry the same type as the literals, without which the list's element
  // type could not be deduced. In "C3 ;\n x" the comment ends at the line break, so the x is read
  // and refused.
  for (const wchar_t* text : {L"", L"  \r\n", L"(C3)", L"4", L"C3 C", L"C3 ;\n x", static_cast<const wchar_t*>(nullptr)}) {
    const Slot area[5] = {Arg(text), Arg(L"Name"), 0, 0, 0};
    Result<NativeResult> placed = RegisterCodeMember(object_, &scratch_, nullptr, area);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.failure().messageId, MSG_INVALID_ARGUMENT);
    EXPECT_EQ(placed.failure().hresult, E_INVALIDARG);
  }
  // The store is created only once a text has been accepted, so refusals leave the pointer null.
  EXPECT_EQ(object_->codeStore, nullptr);
  EXPECT_EQ(object_->Members()->dispId, 255u);
}

TEST_F(Handlers, RegisterCodeWithANameLinksARecordAtTheBlock) {
  // The bytes are x86 code: B8 loads the little-endian value 2A 00 00 00, which is 42, into eax,
  // and C3 returns. The call at the end therefore also shows that the block is executable.
  const Slot area[5] = {Arg(L"B8 2A 00 00 00 C3"), Arg(L"Answer"), Arg(L"r=l"), 0, 0};
  Result<NativeResult> placed = RegisterCodeMember(object_, &scratch_, nullptr, area);
  ASSERT_TRUE(placed.ok());
  const MemberRecord* record = object_->Members();
  EXPECT_EQ(record->dispId, 256u);
  EXPECT_STREQ(record->name, L"Answer");
  EXPECT_EQ(reinterpret_cast<uint64_t>(record->entry), placed.value().integer);
  EXPECT_EQ(record->module, nullptr);
  EXPECT_EQ(record->returnLetter, 'l');
  using Routine = int (*)();
  EXPECT_EQ(reinterpret_cast<Routine>(const_cast<void*>(record->entry))(), 42);
}

TEST_F(Handlers, MemAllocRefusesOtherZeroFillValuesAndZeroFills) {
  // The area holds the size and then the zero-fill flag; 1 asks for zeroed memory and 2 is
  // refused.
  const Slot refused[2] = {16, 2};
  Result<NativeResult> bad = MemAllocMember(object_, &scratch_, nullptr, refused);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().messageId, MSG_INVALID_ARGUMENT);
  const Slot zeroed[2] = {4096, 1};
  Result<NativeResult> block = MemAllocMember(object_, &scratch_, nullptr, zeroed);
  ASSERT_TRUE(block.ok());
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.value().integer);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0);
  const Slot freed[1] = {block.value().integer};
  EXPECT_TRUE(MemFreeMember(object_, &scratch_, nullptr, freed).ok());
}

}  // namespace
