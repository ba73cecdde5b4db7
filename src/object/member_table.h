// The per-object table of registered members by dispatch identifier: Invoke finds a record in
// constant time, however many members the object has.
//
// Identifiers of registered members are handed out in order from 256 on, so slot i holds the
// record of identifier 256 + i. Readers take no lock. Inserts run under moduleLock once the record
// is linked with its dispId. A table that grows is replaced, never changed under a reader, and the
// tables replaced are kept until Release, so a reader still inside one touches live memory. The
// table owns none of the records.
#pragma once
#include <windows.h>
#include <stdint.h>

struct MemberRecord;
struct IdTable;

class MemberTable {
 public:
  // What the table knows of an identifier.
  enum class Answer {
    kFound,       // *record has the identifier
    kUnknown,     // no registered member has it
    kAskTheWalk,  // memory for the table could not be had once: only the chain can answer
  };

  // Lock-free; for identifiers above the built-ins'.
  Answer Find(uint32_t dispId, const MemberRecord** record) const;
  // Under moduleLock, once the record is linked with its dispId (the next one in order).
  void Insert(const MemberRecord* record);
  // Frees every table; only when no reader can remain (destruction).
  void Release();

  // Slots of the current table (0 before the first member): lets tests see the table grow.
  uint32_t Capacity() const;

 private:
  IdTable* table_ = nullptr;  // current table, published with release order
  int walkOnly_ = 0;          // set once an insert found no memory
};
