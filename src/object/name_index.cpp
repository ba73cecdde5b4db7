#include "object/name_index.h"
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "object/builtin_members.h"
#include "object/name_lookup.h"

// One block: this header, then the record slots, then the hash of each slot's name. Open
// addressing with linear probing, at most half the slots used, so every probe ends at a free slot.
struct NameTable {
  NameTable* replaced;  // the table this one replaced, kept for readers that may still be inside it
  uint32_t mask;        // slot count - 1; the count is a power of two
  uint32_t used;        // slots holding a record; read and written under moduleLock only
};

struct WideName {
  const MemberRecord* record;
  WideName* older;
};

namespace {

constexpr uint32_t kFirstCapacity = 16;

inline const MemberRecord** SlotsOf(NameTable* table) { return reinterpret_cast<const MemberRecord**>(table + 1); }
inline const MemberRecord* const* SlotsOf(const NameTable* table) {
  return reinterpret_cast<const MemberRecord* const*>(table + 1);
}
inline uint32_t* HashesOf(NameTable* table) {
  return reinterpret_cast<uint32_t*>(SlotsOf(table) + table->mask + 1);
}
inline const uint32_t* HashesOf(const NameTable* table) {
  return reinterpret_cast<const uint32_t*>(SlotsOf(table) + table->mask + 1);
}

// Between two ASCII names the walk's comparison folds A to Z onto a to z and nothing else.
inline uint32_t FoldAscii(uint32_t unit) { return unit - 'A' < 26 ? unit + 0x20 : unit; }

// Hash of the ASCII-folded name; false when a unit lies beyond ASCII.
bool HashAscii(const wchar_t* name, uint32_t* hash) {
  uint32_t h = 2166136261u;
  for (; *name != 0; ++name) {
    uint32_t unit = static_cast<uint16_t>(*name);
    if (unit >= 0x80) return false;
    h = (h ^ FoldAscii(unit)) * 16777619u;
  }
  // Mixed once more, so that names differing only in their last units land far apart.
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  *hash = h;
  return true;
}

// Two ASCII names, equal once folded.
bool FoldedEqual(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    if (FoldAscii(static_cast<uint16_t>(*a)) != FoldAscii(static_cast<uint16_t>(*b))) return false;
    if (*a == 0) return true;
  }
}

// Index of the slot holding the name, or of the free slot where the probe ended; *found is the
// record the probe read there, null for the free slot. A reader answers with *found, never with a
// second read of the slot: an insert may fill the free slot with another name in between.
uint32_t Probe(const NameTable* table, const wchar_t* name, uint32_t hash, const MemberRecord** found) {
  const MemberRecord* const* slots = SlotsOf(table);
  const uint32_t* hashes = HashesOf(table);
  for (uint32_t i = hash & table->mask;; i = (i + 1) & table->mask) {
    const MemberRecord* record = __atomic_load_n(&slots[i], __ATOMIC_ACQUIRE);
    if (record == nullptr ||
        (__atomic_load_n(&hashes[i], __ATOMIC_RELAXED) == hash && FoldedEqual(record->name, name))) {
      *found = record;
      return i;
    }
  }
}

// A zero-filled table of capacity slots (a power of two), or null when it cannot be had.
NameTable* NewTable(uint32_t capacity) {
  const size_t perSlot = sizeof(const MemberRecord*) + sizeof(uint32_t);
  if (capacity == 0 || capacity > (SIZE_MAX - sizeof(NameTable)) / perSlot) return nullptr;
  void* block = HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, sizeof(NameTable) + capacity * perSlot);
  if (block == nullptr) return nullptr;
  NameTable* table = static_cast<NameTable*>(block);
  table->mask = capacity - 1;
  return table;
}

// Writes a record into a free slot: its hash first, then the record, so that a reader who sees
// the record also sees the hash.
void Place(NameTable* table, uint32_t slot, const MemberRecord* record, uint32_t hash) {
  __atomic_store_n(&HashesOf(table)[slot], hash, __ATOMIC_RELAXED);
  __atomic_store_n(&SlotsOf(table)[slot], record, __ATOMIC_RELEASE);
  ++table->used;
}

// The built-ins by folded name, in one table shared by all objects. Their chain is constant data,
// in place before any constructor runs; their names are ASCII and distinct once folded.
constexpr uint32_t kBuiltinSlots = 64;
struct BuiltinNames {
  alignas(NameTable) unsigned char block[sizeof(NameTable) + kBuiltinSlots * (sizeof(void*) + sizeof(uint32_t))] = {};
  NameTable* table = reinterpret_cast<NameTable*>(block);
  BuiltinNames() {
    table->mask = kBuiltinSlots - 1;
    for (const MemberRecord* record = BuiltinMembersHead(); record != nullptr; record = record->next) {
      uint32_t hash;
      const MemberRecord* same;
      if (HashAscii(record->name, &hash)) Place(table, Probe(table, record->name, hash, &same), record, hash);
    }
  }
};
const BuiltinNames kBuiltinNames;

}  // namespace

NameIndex::Answer NameIndex::Find(const wchar_t* name, const MemberRecord** record) const {
  uint32_t hash;
  if (!HashAscii(name, &hash) || __atomic_load_n(&walkOnly_, __ATOMIC_ACQUIRE) != 0) return Answer::kAskTheWalk;
  const MemberRecord* best = nullptr;
  const NameTable* table = __atomic_load_n(&table_, __ATOMIC_ACQUIRE);
  if (table != nullptr) Probe(table, name, hash, &best);
  // A record beyond ASCII matches as the walk decides; newer ones come first, so the list ends
  // for this name at the first record older than the one the table gave.
  for (const WideName* wide = __atomic_load_n(&wide_, __ATOMIC_ACQUIRE); wide != nullptr; wide = wide->older) {
    if (best != nullptr && wide->record->dispId < best->dispId) break;
    if (MemberNameMatches(wide->record->name, name)) {
      best = wide->record;
      break;
    }
  }
  if (best == nullptr) {
    // Nothing registered has the name: the built-ins answer.
    const NameTable* builtins = kBuiltinNames.table;
    Probe(builtins, name, hash, &best);
    if (best == nullptr) return Answer::kUnknown;
  }
  *record = best;
  return Answer::kFound;
}

void NameIndex::Insert(const MemberRecord* record) {
  if (walkOnly_ != 0) return;
  uint32_t hash;
  bool kept = HashAscii(record->name, &hash) ? InsertAscii(record, hash) : InsertWide(record);
  if (!kept) __atomic_store_n(&walkOnly_, 1, __ATOMIC_RELEASE);
}

bool NameIndex::InsertAscii(const MemberRecord* record, uint32_t hash) {
  NameTable* table = table_;
  if (table != nullptr) {
    const MemberRecord* same;
    uint32_t slot = Probe(table, record->name, hash, &same);
    if (same != nullptr) {
      // The same name again: the newer record takes the older one's slot.
      __atomic_store_n(&SlotsOf(table)[slot], record, __ATOMIC_RELEASE);
      return true;
    }
    if (table->used + 1 <= (table->mask + 1) / 2) {
      Place(table, slot, record, hash);
      return true;
    }
  }
  // A larger table, filled before it is published; the old one stays for readers inside it.
  uint32_t capacity = kFirstCapacity;
  if (table != nullptr) {
    if (table->mask + 1 > UINT32_MAX / 2) return false;
    capacity = (table->mask + 1) * 2;
  }
  NameTable* grown = NewTable(capacity);
  if (grown == nullptr) return false;
  if (table != nullptr) {
    const MemberRecord* const* slots = SlotsOf(table);
    const uint32_t* hashes = HashesOf(table);
    for (uint32_t i = 0; i <= table->mask; ++i) {
      if (slots[i] == nullptr) continue;
      uint32_t at = hashes[i] & grown->mask;
      while (SlotsOf(grown)[at] != nullptr) at = (at + 1) & grown->mask;
      Place(grown, at, slots[i], hashes[i]);
    }
  }
  const MemberRecord* same;
  Place(grown, Probe(grown, record->name, hash, &same), record, hash);
  grown->replaced = table;
  __atomic_store_n(&table_, grown, __ATOMIC_RELEASE);
  return true;
}

bool NameIndex::InsertWide(const MemberRecord* record) {
  WideName* entry = static_cast<WideName*>(HeapAlloc(g_module.processHeap, 0, sizeof(WideName)));
  if (entry == nullptr) return false;
  entry->record = record;
  entry->older = wide_;
  __atomic_store_n(&wide_, entry, __ATOMIC_RELEASE);
  return true;
}

void NameIndex::Release() {
  for (NameTable* table = table_; table != nullptr;) {
    NameTable* replaced = table->replaced;
    HeapFree(g_module.processHeap, 0, table);
    table = replaced;
  }
  for (WideName* entry = wide_; entry != nullptr;) {
    WideName* older = entry->older;
    HeapFree(g_module.processHeap, 0, entry);
    entry = older;
  }
  table_ = nullptr;
  wide_ = nullptr;
  walkOnly_ = 0;
}

uint32_t NameIndex::Capacity() const {
  const NameTable* table = __atomic_load_n(&table_, __ATOMIC_ACQUIRE);
  return table == nullptr ? 0 : table->mask + 1;
}
