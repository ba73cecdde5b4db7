// Temporaries lent to one call: 32 of each kind, zero-filled buffers, and nothing left afterwards.
#include <gtest/gtest.h>
#include <string.h>
#include "module/module_state.h"
#include "object/call_scratch.h"

namespace {

// Busy blocks of the process heap; the temporaries come from it.
size_t BusyHeapBlocks() {
  // The heap stays locked for the whole walk, because an allocation or free on another thread
  // between two HeapWalk calls would disturb the enumeration.
  HeapLock(g_module.processHeap);
  // A zeroed entry has a null lpData, which tells HeapWalk to begin at the first element; each
  // later call continues from the entry it filled last.
  PROCESS_HEAP_ENTRY entry = {};
  size_t busy = 0;
  while (HeapWalk(g_module.processHeap, &entry)) {
    // The walk also reports regions, uncommitted ranges and free blocks, so only elements flagged
    // busy count as live allocations.
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++busy;
  }
  HeapUnlock(g_module.processHeap);
  return busy;
}

// Ties the release to scope end: a failing ASSERT returns from the test body at once, and the
// destructor still gives the temporaries back.
struct Scratch {
  CallScratch scratch;
  Scratch() { StartCallScratch(&scratch, 3); }
  ~Scratch() { ReleaseTemporaries(&scratch); }
};

TEST(CallScratch, StartsEmpty) {
  CallScratch scratch;
  // The garbage fill makes the zeros checked below the work of StartCallScratch; stack memory that
  // happened to be zero would hide a field it forgot.
  memset(&scratch, 0xAB, sizeof scratch);
  StartCallScratch(&scratch, 7);
  EXPECT_EQ(scratch.argCount, 7u);
  EXPECT_EQ(scratch.codePage, 0u);
  EXPECT_EQ(scratch.outputCount, 0u);
  EXPECT_EQ(scratch.byteTempCount, 0u);
  EXPECT_EQ(scratch.stringTempCount, 0u);
}

TEST(CallScratch, ThirtyThirdTemporaryOfAKindFailsAndAllocatesNothing) {
  for (int kind : {kByteTemporary, kStringTemporary}) {
    SCOPED_TRACE(kind);
    // Declared inside the loop, so the second kind starts with an empty scratch after the first
    // one's 32 temporaries are released.
    Scratch s;
    for (int i = 0; i < 32; ++i) {
      // The size counts bytes for the byte kind and UTF-16 units for the string kind, so the same
      // 3 copies three bytes or the whole of "abc".
      Result<void*> taken = AllocTemporary(kind, L"abc", 3, &s.scratch);
      ASSERT_TRUE(taken.ok()) << i;
    }
    // The baseline is taken after the 32 successful requests, so the comparison covers the refused
    // request alone.
    size_t before = BusyHeapBlocks();
    Result<void*> refused = AllocTemporary(kind, L"abc", 3, &s.scratch);
    EXPECT_EQ(BusyHeapBlocks(), before);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().messageId, 0);
    EXPECT_EQ(refused.failure().hresult, DISP_E_OVERFLOW);
    // The sum serves both rounds: it is 32 + 0 or 0 + 32, and a refused request must not raise it
    // to 33.
    EXPECT_EQ(s.scratch.byteTempCount + s.scratch.stringTempCount, 32u);
    // The other kind has a list of its own.
    int other = kind == kStringTemporary ? kByteTemporary : kStringTemporary;
    // A success here, with the first list full, shows that the limit of 32 is counted per kind and
    // not over both.
    EXPECT_TRUE(AllocTemporary(other, L"abc", 3, &s.scratch).ok());
  }
}

TEST(CallScratch, ByteBufferIsZeroFilledSoTextInItIsTerminated) {
  Scratch s;
  const char text[] = "terminated";
  const size_t n = strlen(text);
  // The text has 10 characters, so 11 bytes are requested; a null source means there is nothing to
  // copy and the buffer stays zero.
  Result<void*> taken = AllocTemporary(kByteTemporary, nullptr, n + 1, &s.scratch);
  ASSERT_TRUE(taken.ok());
  auto* buffer = static_cast<char*>(taken.value());
  for (size_t i = 0; i <= n; ++i) EXPECT_EQ(buffer[i], 0) << i;
  // Only the 10 characters are copied, without a terminator. The string comparison below works
  // because byte 10 is still zero from the allocation.
  memcpy(buffer, text, n);
  EXPECT_STREQ(buffer, text);
  EXPECT_GE(HeapSize(g_module.processHeap, 0, buffer), n + 1);
}

TEST(CallScratch, ByteBufferCopiesItsSource) {
  Scratch s;
  // The zeros inside the data matter: a copy that stopped at the first zero would leave 1, 0, 0,
  // 0, 0 and fail the comparison.
  const unsigned char bytes[5] = {1, 0, 2, 0, 3};
  Result<void*> taken = AllocTemporary(kByteTemporary, bytes, sizeof bytes, &s.scratch);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(memcmp(taken.value(), bytes, sizeof bytes), 0);
  // The list holds the very pointer handed out, so the caller only borrows the buffer and must not
  // free it; ReleaseTemporaries does that.
  EXPECT_EQ(s.scratch.byteTemps[0], taken.value());
}

TEST(CallScratch, StringTemporaries) {
  Scratch s;
  // With a size: exactly that many units, embedded zeros included.
  Result<void*> counted = AllocTemporary(kStringTemporary, L"ab\0cd", 5, &s.scratch);
  ASSERT_TRUE(counted.ok());
  BSTR text = static_cast<BSTR>(counted.value());
  // SysStringLen reads the length stored with the BSTR, so it reports 5 where a search for the
  // zero would stop at 2.
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(memcmp(text, L"ab\0cd", 5 * sizeof(wchar_t)), 0);
  // The terminator comes on top of the requested size: units 0 to 4 are the text, unit 5 is the
  // added zero.
  EXPECT_EQ(text[5], L'\0');
  // Size 0: a copy of the zero-terminated text.
  Result<void*> copied = AllocTemporary(kStringTemporary, L"hello", 0, &s.scratch);
  ASSERT_TRUE(copied.ok());
  EXPECT_STREQ(static_cast<BSTR>(copied.value()), L"hello");
  EXPECT_EQ(SysStringLen(static_cast<BSTR>(copied.value())), 5u);
  // A null text is the empty text, not an allocation failure.
  Result<void*> empty = AllocTemporary(kStringTemporary, nullptr, 0, &s.scratch);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(SysStringLen(static_cast<BSTR>(empty.value())), 0u);
  // A null source with a size gives a zero-filled string, never stale memory.
  Result<void*> blank = AllocTemporary(kStringTemporary, nullptr, 40, &s.scratch);
  ASSERT_TRUE(blank.ok());
  BSTR units = static_cast<BSTR>(blank.value());
  EXPECT_EQ(SysStringLen(units), 40u);
  // The bound is inclusive: 41 units are read, the 40 requested and the terminator behind them.
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(units[i], L'\0') << i;
  // Each of the four requests above takes a list entry, the empty text included.
  EXPECT_EQ(s.scratch.stringTempCount, 4u);
}

TEST(CallScratch, SizesThatCannotBeHadFailWithOutOfMemory) {
  Scratch s;
  // 2^40 characters on x64; on x86, the first count past the string limit.
  const size_t hugeCount = sizeof(size_t) == 8 ? static_cast<size_t>(uint64_t{1} << 40) : 0x7FFFFFF0u / 2 + 1;
  // The source holds one character, far less than the count asks for, so the request has to fail
  // before anything is copied from it.
  Result<void*> huge = AllocTemporary(kStringTemporary, L"x", hugeCount, &s.scratch);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.failure().hresult, E_OUTOFMEMORY);
  // The size stays 64 below the largest size_t, so adding a few bytes to it does not wrap round to
  // a small request that could succeed.
  Result<void*> bytes = AllocTemporary(kByteTemporary, nullptr, ~static_cast<size_t>(0) - 64, &s.scratch);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.failure().hresult, E_OUTOFMEMORY);
  // A failed request must leave no entry behind, since ReleaseTemporaries works from these lists
  // when the test ends.
  EXPECT_EQ(s.scratch.byteTempCount + s.scratch.stringTempCount, 0u);
}

TEST(CallScratch, ReleaseTemporariesFreesEveryBuffer) {
  size_t before = BusyHeapBlocks();
  CallScratch scratch;
  StartCallScratch(&scratch, 0);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(AllocTemporary(kByteTemporary, nullptr, 100 + i, &scratch).ok());
  // Each buffer is exactly one heap block. The scratch itself lives on the stack and adds nothing
  // to the count.
  EXPECT_EQ(BusyHeapBlocks(), before + 32);
  void* first = scratch.byteTemps[0];
  EXPECT_TRUE(HeapValidate(g_module.processHeap, 0, first));
  ReleaseTemporaries(&scratch);
  // The count has to return to the baseline exactly; one buffer left out would show as before + 1.
  EXPECT_EQ(BusyHeapBlocks(), before);
  EXPECT_EQ(scratch.byteTempCount, 0u);
}

TEST(CallScratch, ReleaseTemporariesFreesEveryString) {
  // Without the string cache a freed string's memory goes straight back to the process heap.
  auto setNoCache = reinterpret_cast<void(WINAPI*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache")));
  ASSERT_NE(setNoCache, nullptr);
  // The switch holds for the whole process and is not undone, so it comes before the baseline
  // count and before this test's first string.
  setNoCache();
  size_t before = BusyHeapBlocks();
  CallScratch scratch;
  StartCallScratch(&scratch, 0);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(AllocTemporary(kStringTemporary, L"temporary", 0, &scratch).ok());
  // Only a lower bound is asked for while the strings live, as their allocation goes through the
  // OLE library; after the release the count must match exactly.
  EXPECT_GE(BusyHeapBlocks(), before + 32);
  ReleaseTemporaries(&scratch);
  EXPECT_EQ(BusyHeapBlocks(), before);
  EXPECT_EQ(scratch.stringTempCount, 0u);
}

}  // namespace
