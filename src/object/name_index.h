// The per-object index of member names: finds the record a name reaches without walking the
// member chain, with exactly the walk's answer.
//
// Names made of ASCII units alone are kept in a hash table under their ASCII-folded form: between
// two such names the walk's comparison is plain ASCII folding. Records whose name holds a unit
// beyond ASCII go on a side list that every lookup consults with the walk's own comparison, since
// the host's _wcsicmp decides there (and may fold such a unit onto an ASCII letter). A looked-up
// name beyond ASCII is answered by the walk itself. The built-ins, all ASCII, stand in one constant
// table of their own, read when nothing registered has the name.
//
// Readers take no lock. Inserts run under moduleLock after the record is linked, so a dispId read
// from the index always reaches its record in the chain. A table that grows is replaced, never
// changed under a reader, and the tables replaced are kept until Release, so a reader still inside
// one touches live memory. The index owns none of the records.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

struct MemberRecord;
struct NameTable;
struct WideName;

class NameIndex {
 public:
  // What the index knows of a name.
  enum class Answer {
    kFound,       // *record is the record the walk would find: the newest registered, else a built-in
    kUnknown,     // no member has the name
    kAskTheWalk,  // only the walk of the chain can answer
  };

  // Lock-free; name is not null.
  Answer Find(const wchar_t* name, const MemberRecord** record) const;
  // Under moduleLock, once the record is at the head of the chain with its dispId. When memory for
  // the index cannot be had, every later lookup falls back to the walk.
  void Insert(const MemberRecord* record);
  // Frees every table and side-list entry; only when no reader can remain (destruction).
  void Release();

  // Slots of the current table (0 before the first ASCII name): lets tests see the table grow.
  uint32_t Capacity() const;

 private:
  bool InsertAscii(const MemberRecord* record, uint32_t hash);
  bool InsertWide(const MemberRecord* record);

  NameTable* table_ = nullptr;  // current table, published with release order
  WideName* wide_ = nullptr;    // records with a unit beyond ASCII, newest first
  int walkOnly_ = 0;            // set once an insert found no memory
};
