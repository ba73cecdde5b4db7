#include "object/builtin_members.h"

namespace {

#define HALB_ENTRY(name) reinterpret_cast<const void*>(&name##Member)

// Chain order: NumGet (255) first, Default (0) last. The flags mark the handlers that touch what
// a script only names by its address.
extern const MemberRecord kBuiltins[25];
const MemberRecord kBuiltins[25] = {
    {L"NumGet", HALB_ENTRY(NumGet), nullptr, &kBuiltins[1], 255, kGuardedHandler, 0, 1, 3, "pvw"},
    {L"NumPut", HALB_ENTRY(NumPut), nullptr, &kBuiltins[2], 254, kGuardedHandler, 'p', 2, 4, "vpvw"},
    {L"StrGet", HALB_ENTRY(StrGet), nullptr, &kBuiltins[3], 253, kGuardedHandler, 0, 1, 3, "pvw"},
    {L"StrPut", HALB_ENTRY(StrPut), nullptr, &kBuiltins[4], 252, kGuardedHandler, 'p', 2, 4, "wpvw"},
    {L"StrPtr", HALB_ENTRY(StrPtr), nullptr, &kBuiltins[5], 251, 0, 'p', 1, 2, "ww"},
    {L"Space", HALB_ENTRY(Space), nullptr, &kBuiltins[6], 250, 0, 0, 1, 2, "uw"},
    {L"ObjGet", HALB_ENTRY(ObjGet), nullptr, &kBuiltins[7], 249, kGuardedHandler, 0, 1, 1, "p"},
    {L"ObjPtr", HALB_ENTRY(ObjPtr), nullptr, &kBuiltins[8], 248, 0, 'p', 1, 1, "v"},
    {L"ArrPtr", HALB_ENTRY(ArrPtr), nullptr, &kBuiltins[9], 247, 0, 'p', 1, 1, "v"},
    {L"VarPtr", HALB_ENTRY(VarPtr), nullptr, &kBuiltins[10], 246, 0, 'p', 1, 1, "v"},
    {L"MemAlloc", HALB_ENTRY(MemAlloc), nullptr, &kBuiltins[11], 245, 0, 'p', 1, 2, "ul"},
    {L"MemFree", HALB_ENTRY(MemFree), nullptr, &kBuiltins[12], 244, 0, 0, 1, 1, "p"},
    {L"MemCopy", HALB_ENTRY(MemCopy), nullptr, &kBuiltins[13], 243, kGuardedHandler, 'p', 3, 3, "ppu"},
    {L"MemRead", HALB_ENTRY(MemRead), nullptr, &kBuiltins[14], 242, kGuardedHandler, 's', 2, 4, "puuu"},
    {L"MemWrite", HALB_ENTRY(MemWrite), nullptr, &kBuiltins[15], 241, kGuardedHandler, 'p', 2, 3, "wpu"},
    {L"MemZero", HALB_ENTRY(MemZero), nullptr, &kBuiltins[16], 240, kGuardedHandler, 0, 2, 2, "pu"},
    {L"Register", HALB_ENTRY(Register), nullptr, &kBuiltins[17], 15, 0, 'p', 2, 5, "wwwww"},
    {L"RegisterCallback", HALB_ENTRY(RegisterCallback), nullptr, &kBuiltins[18], 14, kGuardedHandler, 'p', 1, 4, "vwww"},
    {L"RegisterAddr", HALB_ENTRY(RegisterAddr), nullptr, &kBuiltins[19], 13, 0, 'p', 2, 5, "pwwww"},
    {L"RegisterCode", HALB_ENTRY(RegisterCode), nullptr, &kBuiltins[20], 12, 0, 'p', 1, 5, "wwwww"},
    {L"UseLastError", HALB_ENTRY(UseLastError), nullptr, &kBuiltins[21], 4, 0, 0, 1, 1, "l"},
    {L"LastError", HALB_ENTRY(LastError), nullptr, &kBuiltins[22], 3, 0, 0, 0, 1, "l"},
    {L"Bitness", HALB_ENTRY(Bitness), nullptr, &kBuiltins[23], 2, 0, 'l', 0, 0, ""},
    {L"Version", HALB_ENTRY(Version), nullptr, &kBuiltins[24], 1, 0, 0, 0, 1, "l"},
    {L"Default", HALB_ENTRY(Default), nullptr, nullptr, DISPID_VALUE, 0, 'w', 0, 0, ""},
};

// The built-ins by dispatch identifier, taken from the chain itself when the module loads, so that
// a call of a built-in does not walk the chain to find its record.
struct BuiltinIndex {
  // Identifiers without a built-in, such as 5 to 11 and 16 to 239, stay null.
  const MemberRecord* byDispId[kLastBuiltinDispId + 1] = {};
  BuiltinIndex() {
    for (const MemberRecord* record = &kBuiltins[0]; record != nullptr; record = record->next) {
      byDispId[record->dispId] = record;
    }
  }
};
const BuiltinIndex kIndex;

}  // namespace

const MemberRecord* BuiltinMembersHead() { return &kBuiltins[0]; }

// Identifiers from 256 up belong to registered members; the test also keeps the index inside the
// 256-entry table.
const MemberRecord* BuiltinMemberById(uint32_t dispId) {
  return dispId <= kLastBuiltinDispId ? kIndex.byDispId[dispId] : nullptr;
}
