// The code store: sections mapped twice (written through one view, run through the other, never
// both on one page), 16-byte aligned blocks, serving only from the head chunk, bookkeeping outside
// executable memory, concurrent requests, and everything given back with the object. The thunk
// pool's slots, which outlive objects, by the same rules.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "register/callbacks.h"
#include "register/code_store.h"
#include "register/thunk_pool.h"
#include "unit/object_fixture.h"

namespace {

constexpr uint64_t kSection = 64 * 1024;

// Only asks the system about the address and never reads through it, so it can be used on a chunk
// that has been freed.
MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info;
}

bool IsExecutable(DWORD protect) {
  return (protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Every page of both views: the writable one never executable, the running one read and execute
// only, both committed.
void ExpectViewsApart(const DualView& view) {
  for (uint64_t offset = 0; offset < view.bytes; offset += g_module.systemInfo.dwPageSize) {
    MEMORY_BASIC_INFORMATION write = Query(view.write + offset), exec = Query(view.exec + offset);
    ASSERT_EQ(write.State, static_cast<DWORD>(MEM_COMMIT)) << "offset " << offset;
    ASSERT_EQ(exec.State, static_cast<DWORD>(MEM_COMMIT)) << "offset " << offset;
    ASSERT_EQ(write.Protect, static_cast<DWORD>(PAGE_READWRITE)) << "offset " << offset;
    ASSERT_EQ(exec.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "offset " << offset;
  }
}

// An object for the test, released at its end (which frees its store).
class StoreFixture : public testsupport::ObjectFixture<BridgeObject, &CreateBridgeObject> {
 protected:
  // One request; the block and the chunk that holds it.
  std::pair<CodeBlock, CodeChunk*> Alloc(uint32_t size) {
    CodeChunk* chunk = nullptr;
    Result<CodeBlock> block = CodeStoreAlloc(object_, size, &chunk);
    EXPECT_TRUE(block.ok()) << "size " << size;
    return {block.ok() ? block.value() : CodeBlock{}, chunk};
  }
};

TEST_F(StoreFixture, FirstRequestMapsASectionTwiceWithItsRecordInTheHeap) {
  EXPECT_EQ(object_->codeStore, nullptr);
  auto [block, chunk] = Alloc(81);
  ASSERT_NE(block.exec, nullptr);
  EXPECT_EQ(object_->codeStore, chunk);
  EXPECT_EQ(block.write, chunk->view.write);
  EXPECT_EQ(block.exec, chunk->view.exec);
  EXPECT_NE(block.write, block.exec);
  EXPECT_EQ(chunk->view.bytes, kSection);
  EXPECT_EQ(chunk->used, 81u);
  EXPECT_EQ(chunk->older, nullptr);
  EXPECT_EQ(block.exec[0], 0) << "fresh sections are zero";
  block.write[80] = 0xC3;
  EXPECT_EQ(block.exec[80], 0xC3) << "the two views are the same memory";
  ExpectViewsApart(chunk->view);
  EXPECT_FALSE(IsExecutable(Query(chunk).Protect)) << "the chunk's record lies in executable memory";
}

TEST_F(StoreFixture, BlocksStartAtMultiplesOf16InOneSection) {
  auto [first, chunk1] = Alloc(6);
  auto [second, chunk2] = Alloc(4);
  auto [third, chunk3] = Alloc(17);
  auto [fourth, chunk4] = Alloc(16);
  EXPECT_EQ(chunk1, chunk2);
  EXPECT_EQ(chunk1, chunk4);
  EXPECT_EQ(second.exec, first.exec + 16);
  EXPECT_EQ(third.exec, first.exec + 32);
  EXPECT_EQ(fourth.exec, first.exec + 64);
  EXPECT_EQ(fourth.write, first.write + 64);
  EXPECT_EQ(chunk4->used, 80u);
  (void)chunk3;
}

TEST_F(StoreFixture, ExactFitFillsTheHeadAndTheNextRequestGetsANewSection) {
  auto [first, chunk] = Alloc(1);
  auto [rest, same] = Alloc(static_cast<uint32_t>(kSection - 16));
  EXPECT_EQ(same, chunk);
  EXPECT_EQ(rest.exec, first.exec + 16);
  EXPECT_EQ(chunk->used, kSection);
  auto [next, fresh] = Alloc(1);
  EXPECT_NE(fresh, chunk);
  EXPECT_EQ(fresh->older, chunk);
  EXPECT_EQ(next.exec, fresh->view.exec);
}

TEST_F(StoreFixture, LargeRequestGetsASectionOfItsOwnAndOnlyTheHeadServes) {
  auto [small, older] = Alloc(81);
  auto [large, chunk] = Alloc(100000);
  ASSERT_NE(chunk, older);
  EXPECT_EQ(chunk->older, older);
  EXPECT_EQ(object_->codeStore, chunk);
  EXPECT_EQ(chunk->view.bytes, 2 * kSection);
  ExpectViewsApart(chunk->view);
  // 100 bytes would fit in the older chunk too, but only the head serves.
  auto [after, holder] = Alloc(100);
  EXPECT_EQ(holder, chunk);
  EXPECT_EQ(after.exec, large.exec + 100000);
  EXPECT_EQ(older->used, 81u);
  (void)small;
}

TEST_F(StoreFixture, SizeNear4GiBNeverLooksLikeAFittingOne) {
  auto [small, head] = Alloc(81);
  ASSERT_NE(small.exec, nullptr);
  // Added to the head's cursor in 32 bits this size would wrap to a small one.
  CodeChunk* chunk = nullptr;
  Result<CodeBlock> block = CodeStoreAlloc(object_, 0xFFFFFFFFu, &chunk);
  if (block.ok()) {
    // The system gave 4 GiB: a section of its own, sized in 64 bits.
    EXPECT_NE(chunk, head);
    EXPECT_EQ(block.value().exec, chunk->view.exec);
    EXPECT_EQ(chunk->view.bytes, 0x100000000ull);
    EXPECT_EQ(chunk->older, head);
    object_->Release();  // gives the 4 GiB back at once
    object_ = nullptr;
    return;
  }
  EXPECT_EQ(block.failure().hresult, E_OUTOFMEMORY);
  EXPECT_EQ(block.failure().messageId, 0);
  EXPECT_EQ(object_->codeStore, head) << "a refused request leaves the store unchanged";
  EXPECT_EQ(head->used, 81u);
}

TEST_F(StoreFixture, ReleaseGivesBothViewsOfEverySectionBack) {
  std::vector<CodeChunk*> chunks;
  for (uint32_t size : {81u, 100000u, 20000u, 10u}) chunks.push_back(Alloc(size).second);
  std::sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  ASSERT_EQ(chunks.size(), 2u);
  std::vector<DualView> views;
  for (CodeChunk* chunk : chunks) views.push_back(chunk->view);
  object_->Release();
  object_ = nullptr;
  for (const DualView& view : views) {
    EXPECT_EQ(Query(view.write).State, static_cast<DWORD>(MEM_FREE));
    EXPECT_EQ(Query(view.exec).State, static_cast<DWORD>(MEM_FREE));
  }
}

TEST_F(StoreFixture, ConcurrentRequestsGetSeparateBlocks) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  std::vector<std::vector<std::pair<CodeBlock, uint32_t>>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &taken] {
      for (int i = 0; i < kPerThread; ++i) {
        const uint32_t size = 17 + static_cast<uint32_t>((t * 31 + i * 7) % 90);
        Result<CodeBlock> block = CodeStoreAlloc(object_, size);
        if (!block.ok()) continue;
        memset(block.value().write, t + 1, size);
        taken[t].emplace_back(block.value(), size);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::pair<const uint8_t*, uint32_t>> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(taken[t].size(), static_cast<size_t>(kPerThread));
    for (auto& [block, size] : taken[t]) {
      for (uint32_t k = 0; k < size; ++k) ASSERT_EQ(block.exec[k], t + 1) << "another thread wrote into this block";
      all.emplace_back(block.exec, size);
    }
  }
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i) ASSERT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
}

// Slots follow each other in the pool, 16-byte aligned, in execute-read memory written through
// its writable twin; a slot is never handed out twice.
TEST(ThunkPool, SlotsAreAlignedDistinctAndNeverWritableWhereTheyRun) {
  std::vector<ThunkSlot> slots;
  for (int i = 0; i < 2500; ++i) {  // more than one section holds
    Result<ThunkSlot> slot = TakeThunkSlot();
    ASSERT_TRUE(slot.ok());
    slots.push_back(slot.value());
  }
  std::vector<const uint8_t*> starts;
  for (const ThunkSlot& slot : slots) {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(slot.exec) % 16, 0u);
    ASSERT_NE(slot.write, slot.exec);
    ASSERT_EQ(Query(slot.exec).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    ASSERT_EQ(Query(slot.write).Protect, static_cast<DWORD>(PAGE_READWRITE));
    slot.write[0] = 0x5A;
    ASSERT_EQ(slot.exec[0], 0x5A) << "the two addresses are not the same memory";
    starts.push_back(slot.exec);
  }
  std::sort(starts.begin(), starts.end());
  for (size_t i = 1; i < starts.size(); ++i) ASSERT_GE(starts[i] - starts[i - 1], kThunkSlotSize);
}

TEST(CodeStore, ObjectWithoutCodeFreesNothing) {
  BridgeObject* object = CreateBridgeObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->codeStore, nullptr);
  // Release returns the remaining count, so 0 shows that this was the last reference and the
  // object went away without a store to free.
  EXPECT_EQ(object->Release(), 0u);
}

TEST(CodeStore, RoundsUpToMultiples) {
  struct Case {
    uint32_t value, unit, expected;
  };
  // The unit need not be a power of two: 10 by 3 gives 12. Past the last multiple that 32 bits can
  // hold the result wraps to 0, as for 0xFFFFF001 by 4096, so callers with sizes that large need
  // wider arithmetic.
  const Case cases[] = {
      {0, 4096, 0},          {1, 4096, 4096},       {105, 4096, 4096},  {4096, 4096, 4096},
      {4097, 4096, 8192},    {5024, 4096, 8192},    {10, 3, 12},        {0xFFFFF000u, 4096, 0xFFFFF000u},
      {0xFFFFF001u, 4096, 0}, {0xFFFFFFFFu, 2, 0},  {7, 1, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundUpToMultiple(c.value, c.unit), c.expected) << c.value << " by " << c.unit;
  }
}

}  // namespace
