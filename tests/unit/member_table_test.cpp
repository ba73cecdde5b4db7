// The table of registered members by dispatch identifier against the walk of the member chain:
// the same record for every identifier, while the table grows, while another thread registers,
// and when memory for the table cannot be had.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <vector>
#include "import_patch.h"
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "unit/object_fixture.h"

namespace {

MemberRecord* NewRecord() {
  auto* record = static_cast<MemberRecord*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, MemberRecordSize(0)));
  if (record != nullptr) record->name = SysAllocString(L"Member");
  return record;
}

// The walk Invoke made before the table: the first record of the chain with the identifier.
const MemberRecord* Walk(const BridgeObject* object, uint32_t dispId) {
  for (const MemberRecord* record = object->Members(); record != nullptr; record = record->next) {
    if (record->dispId == dispId) return record;
  }
  return nullptr;
}

// The table's answer as Invoke takes it: its record, none, or the walk's.
const MemberRecord* Found(const BridgeObject* object, uint32_t dispId) {
  const MemberRecord* record = nullptr;
  switch (object->MemberIds().Find(dispId, &record)) {
    case MemberTable::Answer::kFound: return record;
    case MemberTable::Answer::kUnknown: return nullptr;
    case MemberTable::Answer::kAskTheWalk: return Walk(object, dispId);
  }
  return nullptr;
}

class MemberTableTest : public testsupport::ObjectFixture<BridgeObject, &CreateBridgeObject> {
 protected:
  const MemberRecord* Add() {
    MemberRecord* record = NewRecord();
    EXPECT_NE(record, nullptr);
    if (record != nullptr) object_->LinkMember(record);
    return record;
  }
  // Every identifier from the built-ins' last to beyond the newest member.
  void ExpectAgreement(uint32_t newest, const char* when) {
    for (uint32_t id = kLastBuiltinDispId - 2; id <= newest + 70; ++id) {
      if (id <= kLastBuiltinDispId) continue;  // Invoke answers these from the built-ins
      ASSERT_EQ(Found(object_, id), Walk(object_, id)) << when << ", identifier " << id;
    }
  }
};

TEST_F(MemberTableTest, EveryIdentifierReachesTheWalksRecordAsTheTableGrows) {
  EXPECT_EQ(object_->MemberIds().Capacity(), 0u);
  ExpectAgreement(kLastBuiltinDispId, "no member");
  uint32_t capacity = 0;
  int growths = 0;
  for (int i = 0; i < 3000; ++i) {
    const MemberRecord* record = Add();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(Found(object_, record->dispId), record);
    if (object_->MemberIds().Capacity() != capacity) {
      capacity = object_->MemberIds().Capacity();
      ++growths;
      ExpectAgreement(record->dispId, "just after a growth");
    }
  }
  EXPECT_GE(capacity, 3000u);
  EXPECT_GE(growths, 3) << "the table never grew past its first size";
  ExpectAgreement(kLastBuiltinDispId + 3000, "3000 members");
  const MemberRecord* none = nullptr;
  EXPECT_EQ(object_->MemberIds().Find(kLastBuiltinDispId + 3001, &none), MemberTable::Answer::kUnknown);
  EXPECT_EQ(object_->MemberIds().Find(0x7FFFFFFF, &none), MemberTable::Answer::kUnknown);
  EXPECT_EQ(object_->MemberIds().Find(5, &none), MemberTable::Answer::kUnknown);
}

// HeapAlloc refused while one registration grows the table: the chain answers from then on.
struct RefusedAlloc {
  static LPVOID WINAPI Refuse(HANDLE, DWORD, SIZE_T) { return nullptr; }
  ImportPatch patch{"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&Refuse)};
};

TEST_F(MemberTableTest, ATableWithoutMemoryLeavesTheAnswersToTheWalk) {
  for (int i = 0; i < 64; ++i) ASSERT_NE(Add(), nullptr);  // the first table is now full
  MemberRecord* record = NewRecord();
  ASSERT_NE(record, nullptr);
  {
    RefusedAlloc refused;
    ASSERT_TRUE(refused.patch.active());
    object_->LinkMember(record);
  }
  const MemberRecord* later = Add();
  const MemberRecord* found = nullptr;
  EXPECT_EQ(object_->MemberIds().Find(record->dispId, &found), MemberTable::Answer::kAskTheWalk);
  EXPECT_EQ(Found(object_, record->dispId), record);
  EXPECT_EQ(Found(object_, later->dispId), later);
  ExpectAgreement(later->dispId, "after the refusal");
}

// Readers on other threads see, for every identifier they ask, the walk's answer or, for a member
// being registered at that moment, none yet; never another record.
TEST_F(MemberTableTest, ReadersOnOtherThreadsWhileOneRegisters) {
  struct Shared {
    BridgeObject* object;
    std::atomic<uint32_t> newest;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> wrong{0};
    std::atomic<uint64_t> reads{0};
  } shared{object_, {kLastBuiltinDispId}};
  auto reader = [](void* parameter) WINAPI -> DWORD {
    auto* s = static_cast<Shared*>(parameter);
    uint32_t seed = GetCurrentThreadId();
    while (!s->done.load()) {
      const uint32_t newest = s->newest.load();
      seed = seed * 1103515245u + 12345u;
      const uint32_t id = kLastBuiltinDispId + 1 + (newest > kLastBuiltinDispId ? seed % (newest - kLastBuiltinDispId + 8) : 0);
      const MemberRecord* found = Found(s->object, id);
      if (id <= newest ? (found == nullptr || found->dispId != id) : (found != nullptr && found->dispId != id)) {
        s->wrong.fetch_add(1);
      }
      s->reads.fetch_add(1);
    }
    return 0;
  };
  HANDLE threads[4];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, reader, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  // The readers are running before the first registration, so that the two overlap.
  for (int wait = 0; wait < 5000 && shared.reads.load() == 0; ++wait) Sleep(1);
  ASSERT_GT(shared.reads.load(), 0u) << "no reader started";
  for (int i = 0; i < 20000; ++i) {
    const MemberRecord* record = Add();
    ASSERT_NE(record, nullptr);
    shared.newest.store(record->dispId);
  }
  shared.done.store(true);
  WaitForMultipleObjects(4, threads, TRUE, 60000);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(shared.wrong.load(), 0u);
}

}  // namespace
