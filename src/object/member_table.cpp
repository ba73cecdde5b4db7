#include "object/member_table.h"
#include "module/module_state.h"
#include "object/bridge_object.h"

// One block: this header, then one record slot per identifier from the first registered one on.
struct IdTable {
  IdTable* replaced;  // the table this one replaced, kept for readers that may still be inside it
  uint32_t capacity;  // slots
  uint32_t reserved;
};

namespace {

constexpr uint32_t kFirstDispId = kLastBuiltinDispId + 1;
constexpr uint32_t kFirstCapacity = 64;

inline const MemberRecord** SlotsOf(IdTable* table) { return reinterpret_cast<const MemberRecord**>(table + 1); }
inline const MemberRecord* const* SlotsOf(const IdTable* table) {
  return reinterpret_cast<const MemberRecord* const*>(table + 1);
}

// A zero-filled table of capacity slots, or null when it cannot be had.
IdTable* NewTable(uint32_t capacity) {
  if (capacity == 0 || capacity > (SIZE_MAX - sizeof(IdTable)) / sizeof(const MemberRecord*)) return nullptr;
  void* block = HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY,
                          sizeof(IdTable) + static_cast<size_t>(capacity) * sizeof(const MemberRecord*));
  if (block == nullptr) return nullptr;
  IdTable* table = static_cast<IdTable*>(block);
  table->capacity = capacity;
  return table;
}

}  // namespace

MemberTable::Answer MemberTable::Find(uint32_t dispId, const MemberRecord** record) const {
  if (__atomic_load_n(&walkOnly_, __ATOMIC_ACQUIRE) != 0) return Answer::kAskTheWalk;
  if (dispId < kFirstDispId) return Answer::kUnknown;
  const IdTable* table = __atomic_load_n(&table_, __ATOMIC_ACQUIRE);
  const uint32_t slot = dispId - kFirstDispId;
  if (table == nullptr || slot >= table->capacity) return Answer::kUnknown;
  const MemberRecord* found = __atomic_load_n(&SlotsOf(table)[slot], __ATOMIC_ACQUIRE);
  if (found == nullptr) return Answer::kUnknown;
  *record = found;
  return Answer::kFound;
}

void MemberTable::Insert(const MemberRecord* record) {
  if (walkOnly_ != 0) return;
  const uint32_t slot = record->dispId - kFirstDispId;
  IdTable* table = table_;
  if (table == nullptr || slot >= table->capacity) {
    // A larger table, filled before it is published; the old one stays for readers inside it.
    uint32_t capacity = table != nullptr ? table->capacity : kFirstCapacity;
    while (capacity <= slot) {
      if (capacity > UINT32_MAX / 2) {
        __atomic_store_n(&walkOnly_, 1, __ATOMIC_RELEASE);
        return;
      }
      capacity *= 2;
    }
    IdTable* grown = NewTable(capacity);
    if (grown == nullptr) {
      __atomic_store_n(&walkOnly_, 1, __ATOMIC_RELEASE);
      return;
    }
    if (table != nullptr) {
      for (uint32_t i = 0; i < table->capacity; ++i) SlotsOf(grown)[i] = SlotsOf(table)[i];
    }
    grown->replaced = table;
    __atomic_store_n(&table_, grown, __ATOMIC_RELEASE);
    table = grown;
  }
  __atomic_store_n(&SlotsOf(table)[slot], record, __ATOMIC_RELEASE);
}

void MemberTable::Release() {
  for (IdTable* table = table_; table != nullptr;) {
    IdTable* replaced = table->replaced;
    HeapFree(g_module.processHeap, 0, table);
    table = replaced;
  }
  table_ = nullptr;
  walkOnly_ = 0;
}

uint32_t MemberTable::Capacity() const {
  const IdTable* table = __atomic_load_n(&table_, __ATOMIC_ACQUIRE);
  return table == nullptr ? 0 : table->capacity;
}
