// The executable code store: chunk sizing, serving only from the head chunk, blocks back to back,
// executable pages, concurrent requests, and everything given back with the object.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "register/code_store.h"

namespace {

// Bytes a chunk keeps for itself before its first block. The free-byte figures in these tests
// depend on it, so it has to follow the layout of CodeChunk.
constexpr uint32_t kHeader = 24;

// An object for the test, released at its end (which frees its store).
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs with figures that don't match
    // the page size.
    ASSERT_EQ(g_module.systemInfo.dwPageSize, 4096u) << "the figures below assume 4 KiB pages";
    object_ = CreateBridgeObject();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped early, or when a test released the object itself.
    if (object_ != nullptr) object_->Release();
  }
  // One request; the block and the chunk that holds it.
  std::pair<uint8_t*, CodeChunk*> Alloc(uint32_t size) {
    CodeChunk* chunk = nullptr;
    // The store reports the holding chunk through the last argument. A failed request is recorded
    // and gives a null block, and the test goes on.
    Result<uint8_t*> block = CodeStoreAlloc(object_, size, &chunk);
    EXPECT_TRUE(block.ok()) << "size " << size;
    return {block.ok() ? block.value() : nullptr, chunk};
  }
  BridgeObject* object_ = nullptr;
};

// The state is checked along with the protection, because the protection of a page has a meaning
// only while it is committed.
bool IsExecutableReadWrite(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return false;
  return info.State == MEM_COMMIT && info.Protect == PAGE_EXECUTE_READWRITE;
}

// Only asks the system about the address and never reads through it, so it can be used on a chunk
// that has been freed.
MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info;
}

TEST_F(StoreFixture, FirstRequestMakesAChunkBehindTheHeader) {
  // A new object has no store; the first request creates it.
  EXPECT_EQ(object_->codeStore, nullptr);
  auto [block, chunk] = Alloc(81);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(object_->codeStore, chunk);
  EXPECT_EQ(block, reinterpret_cast<uint8_t*>(chunk) + kHeader);
  // The 105 is the 24-byte header plus the 81 bytes of the block.
  EXPECT_EQ(chunk->freeBytes, 3991);  // 4096 - 105
  // The cursor points at the first free byte, which is where the next block from this chunk will
  // start.
  EXPECT_EQ(chunk->cursor, block + 81);
  EXPECT_EQ(chunk->older, nullptr);
  EXPECT_TRUE(IsExecutableReadWrite(block));
  EXPECT_EQ(block[0], 0) << "fresh pages are zero";
}

TEST_F(StoreFixture, BlocksFollowEachOtherInOneChunk) {
  auto [first, chunk1] = Alloc(6);
  auto [second, chunk2] = Alloc(4);
  EXPECT_EQ(chunk1, chunk2);
  EXPECT_EQ(second, first + 6) << "blocks are not aligned";
  // 4096 - 24 - 6 - 4 leaves 4062: the header is paid once per chunk, not once per block.
  EXPECT_EQ(chunk2->freeBytes, 4096 - kHeader - 10);
}

TEST_F(StoreFixture, ExactFitFillsTheHeadAndTheNextRequestGetsANewChunk) {
  auto [first, chunk] = Alloc(81);
  // The request equals what is left, 3991 bytes, so the test for room has to accept equality.
  auto [rest, same] = Alloc(3991);
  EXPECT_EQ(same, chunk);
  EXPECT_EQ(rest, first + 81);
  EXPECT_EQ(chunk->freeBytes, 0);
  // With no byte left even the smallest request needs a new chunk, which becomes the head and
  // links to the full one.
  auto [next, fresh] = Alloc(1);
  EXPECT_NE(fresh, chunk);
  EXPECT_EQ(fresh->older, chunk);
  EXPECT_EQ(next, reinterpret_cast<uint8_t*>(fresh) + kHeader);
}

TEST_F(StoreFixture, LargeRequestGetsAChunkOfItsOwnAndOnlyTheHeadServes) {
  auto [small, older] = Alloc(81);
  // 5000 + 24 = 5024 rounds up to two pages, 8192 bytes. The 3991 bytes left in the first chunk
  // are not enough.
  auto [large, chunk] = Alloc(5000);
  ASSERT_NE(chunk, older);
  EXPECT_EQ(chunk->older, older);
  EXPECT_EQ(object_->codeStore, chunk);
  EXPECT_EQ(chunk->freeBytes, 3168);  // 8192 - 5024
  // The last byte of the block lies at offset 5023, in the second page, so this checks that the
  // protection covers the whole chunk.
  EXPECT_TRUE(IsExecutableReadWrite(large + 4999));
  // 100 bytes would fit in the older chunk too, but only the head serves.
  auto [after, holder] = Alloc(100);
  EXPECT_EQ(holder, chunk);
  EXPECT_EQ(after, large + 5000);
  EXPECT_EQ(chunk->freeBytes, 3068);
  EXPECT_EQ(older->freeBytes, 3991);
  (void)small;
}

TEST_F(StoreFixture, SizeNear4GiBNeverLooksLikeAFittingOne) {
  auto [small, head] = Alloc(81);
  ASSERT_NE(small, nullptr);
  // As a signed 32-bit number this size would be -1, which a 32-bit comparison would let through.
  CodeChunk* chunk = nullptr;
  Result<uint8_t*> block = CodeStoreAlloc(object_, 0xFFFFFFFFu, &chunk);
  // Whether the system can supply 4 GiB depends on the machine, so both outcomes are accepted,
  // each with its own rules.
  if (block.ok()) {
    // The system gave 4 GiB: a chunk of its own, sized in 64 bits.
    EXPECT_NE(chunk, head);
    EXPECT_EQ(block.value(), reinterpret_cast<uint8_t*>(chunk) + kHeader);
    // The sum is 0x100000017, which rounds up to 0x100001000 and leaves 0xFE9 = 4073 bytes.
    EXPECT_EQ(chunk->freeBytes, static_cast<int32_t>(0x100001000ull - (0xFFFFFFFFull + kHeader)));
    EXPECT_EQ(chunk->older, head);
    // Where SIZE_T has 32 bits, header and size together do not fit it: a grant there could only
    // be a chunk far smaller than the block it hands out.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(chunk, &info, sizeof info), 0u);
    EXPECT_GE(static_cast<uint64_t>(info.RegionSize), 0xFFFFFFFFull + kHeader) << "the block lies beyond its chunk";
  } else {
    EXPECT_EQ(block.failure().hresult, E_OUTOFMEMORY);
    EXPECT_EQ(block.failure().messageId, 0);
    EXPECT_EQ(object_->codeStore, head) << "a refused request leaves the store unchanged";
  }
  // Either way the old head keeps the figures it had after the 81-byte block, so neither path may
  // touch it.
  EXPECT_EQ(head->freeBytes, 3991);
  EXPECT_EQ(head->cursor, small + 81);
}

TEST_F(StoreFixture, ReleaseGivesEveryChunkBack) {
  std::vector<CodeChunk*> chunks;
  // 81 opens the first chunk and 5000 the second, which has 3168 bytes left. 4000 does not fit
  // there and opens a third, which also serves the 10: four requests, three chunks.
  for (uint32_t size : {81u, 5000u, 4000u, 10u}) chunks.push_back(Alloc(size).second);
  // std::unique drops only neighbouring duplicates, so the pointers are sorted first.
  std::sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  ASSERT_EQ(chunks.size(), 3u);
  for (CodeChunk* chunk : chunks) ASSERT_EQ(Query(chunk).State, static_cast<DWORD>(MEM_COMMIT));
  object_->Release();
  // Keeps TearDown from releasing the object a second time.
  object_ = nullptr;
  // MEM_FREE means that the address range itself was given back, not merely decommitted.
  for (CodeChunk* chunk : chunks) EXPECT_EQ(Query(chunk).State, static_cast<DWORD>(MEM_FREE));
}

TEST_F(StoreFixture, ConcurrentRequestsGetSeparateBlocks) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  // Sized before the threads start, so each thread appends to its own element and the outer vector
  // never moves.
  std::vector<std::vector<std::pair<uint8_t*, uint32_t>>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run.
    threads.emplace_back([this, t, &taken] {
      for (int i = 0; i < kPerThread; ++i) {
        // Sizes run from 17 to 106 and depend only on the thread and round, so each run makes the
        // same requests.
        const uint32_t size = 17 + static_cast<uint32_t>((t * 31 + i * 7) % 90);
        Result<uint8_t*> block = CodeStoreAlloc(object_, size);
        // A failed request is skipped here and shows up later as a list shorter than 300.
        if (!block.ok()) continue;
        // The fill is 1 to 8, never 0, so it differs from fresh pages as well as from the other
        // threads' fill.
        memset(block.value(), t + 1, size);
        taken[t].emplace_back(block.value(), size);
      }
    });
  }
  // All threads are joined before the first ASSERT, since returning with a joinable std::thread
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  std::vector<std::pair<uint8_t*, uint32_t>> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(taken[t].size(), static_cast<size_t>(kPerThread));
    for (auto& [block, size] : taken[t]) {
      for (uint32_t k = 0; k < size; ++k) ASSERT_EQ(block[k], t + 1) << "another thread wrote into this block";
      all.emplace_back(block, size);
    }
  }
  std::sort(all.begin(), all.end());
  // In address order, each block must end at or before the start of the next. This also finds an
  // overlap between two blocks of one thread, which the fill value can't show.
  for (size_t i = 1; i < all.size(); ++i) ASSERT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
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
