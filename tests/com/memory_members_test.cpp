// The memory members through IDispatch, as a script reaches them: heap blocks, zeroing, copying,
// and bytes written from and read as hexadecimal text.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/com_client.h"

using namespace comtest;

namespace {

// Travels in EXCEPINFO.wCode, while the HRESULT of the call itself is only DISP_E_EXCEPTION.
constexpr WORD kInvalidArgument = 1037;

class MemoryMembers : public ::testing::Test {
 protected:
  void SetUp() override { object_ = CreateObject(); }
  void TearDown() override {
    // A count of 0 proves that none of the calls in the test left a reference to the object
    // behind.
    if (object_ != nullptr) EXPECT_EQ(object_->Release(), 0u);
  }
  // The vector is a shallow copy of the caller's, and its VARIANTs are cleared once the call is
  // over. Strings passed in are therefore given up: a caller that kept its own vector must neither
  // clear it nor use it for a second call.
  CallOutcome Run(const wchar_t* name, std::vector<VARIANT> args) {
    CallOutcome outcome = Call(object_, name, args);
    ClearAll(args);
    return outcome;
  }
  IDispatch* object_ = nullptr;
};

// The failure names the argument at fault, by its position, and the member.
void ExpectInvalidArgument(const CallOutcome& outcome, const wchar_t* member, int argument) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(outcome.excep.wCode, kInvalidArgument);
  EXPECT_EQ(outcome.Description(),
            L"Invalid argument value: argument " + std::to_wstring(argument) + L" of " + std::wstring(member));
}

uint64_t Address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// ---- MemAlloc, MemFree --------------------------------------------------------------------------

TEST_F(MemoryMembers, MemAllocZeroFilledBlockOnTheProcessHeap) {
  CallOutcome outcome = Run(L"MemAlloc", {I4(16), I4(1)});
  ASSERT_EQ(outcome.hr, S_OK);
  uint8_t* block = reinterpret_cast<uint8_t*>(outcome.Int());
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_GE(HeapSize(GetProcessHeap(), 0, block), 16u) << "the block belongs to the process heap";
  EXPECT_EQ(Run(L"MemFree", {Ptr(block)}).hr, S_OK);
}

TEST_F(MemoryMembers, MemAllocWithoutZeroFillAndNativeFree) {
  CallOutcome outcome = Run(L"MemAlloc", {I4(64)});
  ASSERT_EQ(outcome.hr, S_OK);
  void* block = reinterpret_cast<void*>(outcome.Int());
  ASSERT_NE(block, nullptr);
  // This call also releases the block, so MemFree must not follow.
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block)) << "native code may free it on the process heap";
}

TEST_F(MemoryMembers, MemAllocRefusesOtherZeroFillValues) {
  for (int32_t zeroFill : {2, -1, 0x100}) {
    SCOPED_TRACE(zeroFill);
    ExpectInvalidArgument(Run(L"MemAlloc", {I4(16), I4(zeroFill)}), L"MemAlloc", 2);
  }
}

TEST_F(MemoryMembers, MemAllocNear4GiBFailsCleanlyOrServes) {
  // 4294967295 is 2^32 - 1, too large for a VT_I4 but exact in a double. Whether the heap can
  // serve it depends on the machine, so success and E_OUTOFMEMORY both pass.
  CallOutcome outcome = Run(L"MemAlloc", {R8(4294967295.0), I4(0)});
  if (outcome.hr == S_OK) {
    void* block = reinterpret_cast<void*>(outcome.Int());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Run(L"MemFree", {Ptr(block)}).hr, S_OK);
  } else {
    EXPECT_EQ(outcome.hr, E_OUTOFMEMORY);
    EXPECT_EQ(outcome.excep.bstrDescription, nullptr) << "no exception text";
  }
}

TEST_F(MemoryMembers, MemFreeOfZeroSucceeds) {
  CallOutcome outcome = Run(L"MemFree", {I4(0)});
  EXPECT_EQ(outcome.hr, S_OK);
  // MemFree has no return value, which a script sees as an empty VARIANT.
  EXPECT_EQ(outcome.result.vt, VT_EMPTY);
}

// ---- MemZero, MemCopy ---------------------------------------------------------------------------

TEST_F(MemoryMembers, MemZeroClearsExactlyCountBytes) {
  uint8_t bytes[32];
  memset(bytes, 0xAB, sizeof bytes);
  // The range starts at an odd offset and has an odd length: 3 + 21 = 24, so bytes 3 to 23 become
  // 0. Clearing in whole words past either end would hit byte 2 or byte 24.
  EXPECT_EQ(Run(L"MemZero", {Ptr(bytes + 3), I4(21)}).hr, S_OK);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(bytes[i], i >= 3 && i < 24 ? 0 : 0xAB) << i;
  EXPECT_EQ(Run(L"MemZero", {Ptr(bytes), I4(0)}).hr, S_OK);
  EXPECT_EQ(bytes[0], 0xAB) << "count 0 touches nothing";
}

TEST_F(MemoryMembers, MemCopyUpwardsOverlapDoesNotRepeatTheFirstByte) {
  uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The arguments are source, destination, count. The source runs over bytes 0 to 6 and the
  // destination over bytes 1 to 7, so a plain ascending byte loop would read back what it had just
  // written and fill the destination with 1.
  CallOutcome outcome = Run(L"MemCopy", {Ptr(bytes), Ptr(bytes + 1), I4(7)});
  ASSERT_EQ(outcome.hr, S_OK);
  // The result is the address just past the last byte written, which lets a script chain one copy
  // after another.
  EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), Address(bytes + 1 + 7));
  const uint8_t expected[9] = {1, 1, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_EQ(memcmp(bytes, expected, 9), 0);
}

TEST_F(MemoryMembers, MemCopyDownwardsOverlap) {
  uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The mirror case: a descending loop would spread the 8 from index 7 downwards. Index 7 lies
  // outside the destination and keeps its old 8, which is why the expected bytes show 8 twice.
  CallOutcome outcome = Run(L"MemCopy", {Ptr(bytes + 1), Ptr(bytes), I4(7)});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), Address(bytes + 7));
  const uint8_t expected[9] = {2, 3, 4, 5, 6, 7, 8, 8, 9};
  EXPECT_EQ(memcmp(bytes, expected, 9), 0);
}

TEST_F(MemoryMembers, MemCopyLongOverlapsBothWays) {
  // Long enough for word-wise copying, with odd offsets and a ragged tail.
  std::vector<uint8_t> bytes(1000), model(1000);
  // Neighbouring bytes differ by 7 modulo 256, so data that lands a few bytes off cannot compare
  // equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = model[i] = static_cast<uint8_t>(i * 7 + 3);
  // Moves up by 13 bytes: 5 to 905 go to 18 to 918. The model gets the same move through memmove,
  // whose result is defined for overlapping ranges, and comparing the whole vectors also catches
  // writes outside the destination.
  ASSERT_EQ(Run(L"MemCopy", {Ptr(&bytes[5]), Ptr(&bytes[18]), I4(901)}).hr, S_OK);
  memmove(&model[18], &model[5], 901);
  EXPECT_EQ(bytes, model);
  // Moves down by 37 bytes, starting from the result of the first move; the model has to follow
  // step by step for the comparison to hold.
  ASSERT_EQ(Run(L"MemCopy", {Ptr(&bytes[40]), Ptr(&bytes[3]), I4(955)}).hr, S_OK);
  memmove(&model[3], &model[40], 955);
  EXPECT_EQ(bytes, model);
}

TEST_F(MemoryMembers, MemCopyOfZeroReturnsTheDestination) {
  uint8_t source = 1, destination = 2;
  CallOutcome outcome = Run(L"MemCopy", {Ptr(&source), Ptr(&destination), I4(0)});
  ASSERT_EQ(outcome.hr, S_OK);
  // With a count of 0 the end of the copy is its start.
  EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), Address(&destination));
  EXPECT_EQ(destination, 2);
}

// ---- MemWrite -----------------------------------------------------------------------------------

struct WriteCase {
  const wchar_t* text;
  int64_t count;  // -1: left off
  std::vector<uint8_t> bytes;  // empty: the call fails with 1037
  int argument = 0;            // then the argument it names: the text, or a count the text is too short for
};

TEST_F(MemoryMembers, MemWriteCases) {
  const WriteCase cases[] = {
      {L"0A 0b (comment) 0C ; rest", -1, {0x0A, 0x0B, 0x0C}},
      {L"0A0B0C", 2, {0x0A, 0x0B}},
      {L"0A0BZZ", 2, {0x0A, 0x0B}},
      {L"0A0B ; end", -1, {0x0A, 0x0B}},
      {L"0A0B0C", 0, {0x0A, 0x0B, 0x0C}},
      {L"48 31 C0\r\nC3", -1, {0x48, 0x31, 0xC0, 0xC3}},
      {L"0A0", -1, {}, 1},
      {L"", -1, {}, 1},
      {L"(0A0B", -1, {}, 1},
      {L"0x0A", -1, {}, 1},
      {L"0A0B", 3, {}, 3},
      {L"0AZZ0B", 2, {}, 1},
      {L"0A0B", 0xFFFFFFFFll, {}, 3},   // a count near 2^32 with a short text
      {L"0A0B", 0x80000000ll, {}, 3},   // 2 * count is 2^32: must not wrap to "the whole text"
      // 2 * count wraps to 2 in 32 bits: a 3-byte buffer would take all these digits.
      {L"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", 0x80000001ll, {}, 3},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::wstring(c.text) + L" count " + std::to_wstring(c.count));
    uint8_t destination[8];
    memset(destination, 0xEE, sizeof destination);
    std::vector<VARIANT> args = {Str(c.text), Ptr(destination)};
    if (c.count >= 0) args.push_back(I8(c.count));
    CallOutcome outcome = Run(L"MemWrite", args);
    if (c.bytes.empty()) {
      ExpectInvalidArgument(outcome, L"MemWrite", c.argument);
      for (uint8_t b : destination) EXPECT_EQ(b, 0xEE) << "the destination stays untouched";
      continue;
    }
    ASSERT_EQ(outcome.hr, S_OK) << std::string(outcome.Description().begin(), outcome.Description().end());
    EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), Address(destination) + c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + c.bytes.size()), c.bytes);
    for (size_t i = c.bytes.size(); i < sizeof destination; ++i) EXPECT_EQ(destination[i], 0xEE) << i;
  }
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << "no digit buffer was overrun";
}

TEST_F(MemoryMembers, MemWriteToAddressZeroCountsTheBytes) {
  CallOutcome whole = Run(L"MemWrite", {Str(L"0A 0b (comment) 0C ; rest"), I4(0)});
  ASSERT_EQ(whole.hr, S_OK);
  EXPECT_EQ(whole.Int(), 3);
  CallOutcome counted = Run(L"MemWrite", {Str(L"0A0B0C"), I4(0), I4(2)});
  ASSERT_EQ(counted.hr, S_OK);
  EXPECT_EQ(counted.Int(), 2);
  ExpectInvalidArgument(Run(L"MemWrite", {Str(L"0A0"), I4(0)}), L"MemWrite", 1);
}

// ---- MemRead ------------------------------------------------------------------------------------

struct ReadCase {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> layout;  // groupSize, groupsPerLine as passed (may be left off)
  const wchar_t* text;
};

const std::vector<uint8_t> kTen = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B, 0x8C, 0x9D};

TEST_F(MemoryMembers, MemReadLayouts) {
  // Groups are parted by a space, and lines by CRLF after groupsPerLine groups. Ten bytes with {4,
  // 2} make groups of 4, 4 and 2 bytes; two fill the first line and the third starts a new one.
  // Nothing trails the last group. A group size of 0, or one that covers all the bytes, gives
  // plain digits, and 0 groups per line means a single line.
  const ReadCase cases[] = {
      {kTen, {2, 0}, L"0A1B 2C3D 4E5F 6A7B 8C9D"},
      {kTen, {4, 2}, L"0A1B2C3D 4E5F6A7B\r\n8C9D"},
      {kTen, {3, 0}, L"0A1B2C 3D4E5F 6A7B8C 9D"},
      {kTen, {5, 1}, L"0A1B2C3D4E\r\n5F6A7B8C9D"},
      {kTen, {1, 3}, L"0A 1B 2C\r\n3D 4E 5F\r\n6A 7B 8C\r\n9D"},
      {kTen, {0, 3}, L"0A1B2C3D4E5F6A7B8C9D"},
      {kTen, {10, 1}, L"0A1B2C3D4E5F6A7B8C9D"},
      {kTen, {11}, L"0A1B2C3D4E5F6A7B8C9D"},
      {{0x0A, 0x1B, 0x2C, 0x3D}, {0}, L"0A1B2C3D"},
      {{0x0A, 0x1B, 0x2C}, {}, L"0A1B2C"},
      {{0x01, 0x02, 0x03, 0x04}, {2, 2}, L"0102 0304"},
      {{0x01, 0x02, 0x03, 0x04}, {1, 2}, L"01 02\r\n03 04"},
      {{0xFF}, {1, 1}, L"FF"},
      {{0x00, 0xFF, 0x7F, 0x80}, {1}, L"00 FF 7F 80"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<VARIANT> args = {Ptr(c.bytes.data()), I4(static_cast<int32_t>(c.bytes.size()))};
    for (int32_t value : c.layout) args.push_back(I4(value));
    CallOutcome outcome = Run(L"MemRead", args);
    ASSERT_EQ(outcome.hr, S_OK);
    ASSERT_EQ(outcome.result.vt, VT_BSTR);
    EXPECT_EQ(outcome.Text(), c.text);
    // A BSTR stores its own length, so a size computed wrongly for the separators shows here.
    EXPECT_EQ(SysStringLen(outcome.result.bstrVal), wcslen(c.text));
  }
}

TEST_F(MemoryMembers, MemReadOfZeroBytesIsEmptyWhateverTheAddress) {
  // Address 0 would fault if read, so success shows that the count is looked at first.
  CallOutcome outcome = Run(L"MemRead", {I4(0), I4(0), I4(7), I4(3)});
  ASSERT_EQ(outcome.hr, S_OK);
  ASSERT_EQ(outcome.result.vt, VT_BSTR);
  EXPECT_EQ(outcome.Text(), L"");
}

TEST_F(MemoryMembers, MemReadLargeBlockRoundTripsThroughMemWrite) {
  std::vector<uint8_t> source(70000), copy(70000, 0);
  // Without i / 256 the pattern would repeat every 256 bytes, and a block displaced by that much
  // would go unnoticed.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + i / 256);
  CallOutcome text = Run(L"MemRead", {Ptr(source.data()), I4(70000), I4(8), I4(4)});
  ASSERT_EQ(text.hr, S_OK);
  // No count is passed: MemWrite has to skip the spaces and line breaks that MemRead put in and
  // find all 70000 bytes by itself.
  CallOutcome written = Run(L"MemWrite", {Str(text.result.bstrVal), Ptr(copy.data())});
  ASSERT_EQ(written.hr, S_OK);
  EXPECT_EQ(static_cast<uint64_t>(written.Int()), Address(copy.data() + 70000));
  EXPECT_EQ(copy, source);
}

TEST_F(MemoryMembers, MemReadCountsNear4GiBFailWithoutTouchingMemory) {
  // Only this one byte belongs to the test, so a call that began to convert would read far beyond
  // it.
  uint8_t byte = 0x5A;
  // Sizes of 2N + ... that a 32-bit computation would wrap into a small buffer.
  const double counts[] = {4294967295.0, 2147483648.0, 2147483647.0};
  for (double count : counts) {
    // Group size 0 needs 2 characters a byte: 2147483648 bytes make 2^32, which is 0 in 32 bits.
    // Group size 1 with one group per line adds a CRLF between bytes.
    for (int32_t groupSize : {0, 1}) {
      SCOPED_TRACE(std::to_string(count) + " group " + std::to_string(groupSize));
      CallOutcome outcome = Run(L"MemRead", {Ptr(&byte), R8(count), I4(groupSize), I4(1)});
      EXPECT_EQ(outcome.hr, E_OUTOFMEMORY);
      EXPECT_EQ(outcome.excep.bstrDescription, nullptr);
    }
  }
}

}  // namespace
