// The 25 built-in members: one constant chain shared by all objects, and their handlers.
#pragma once
#include "object/bridge_object.h"

const MemberRecord* BuiltinMembersHead();
// The built-in record with this dispatch identifier (0 to 255), or null.
const MemberRecord* BuiltinMemberById(uint32_t dispId);

#define HALB_DECLARE_MEMBER(name) \
  Result<NativeResult> name##Member(BridgeObject* object, CallScratch* scratch, VARIANT* result, const Slot* area)

HALB_DECLARE_MEMBER(NumGet);
HALB_DECLARE_MEMBER(NumPut);
HALB_DECLARE_MEMBER(StrGet);
HALB_DECLARE_MEMBER(StrPut);
HALB_DECLARE_MEMBER(StrPtr);
HALB_DECLARE_MEMBER(Space);
HALB_DECLARE_MEMBER(ObjGet);
HALB_DECLARE_MEMBER(ObjPtr);
HALB_DECLARE_MEMBER(ArrPtr);
HALB_DECLARE_MEMBER(VarPtr);
HALB_DECLARE_MEMBER(MemAlloc);
HALB_DECLARE_MEMBER(MemFree);
HALB_DECLARE_MEMBER(MemCopy);
HALB_DECLARE_MEMBER(MemRead);
HALB_DECLARE_MEMBER(MemWrite);
HALB_DECLARE_MEMBER(MemZero);
HALB_DECLARE_MEMBER(Register);
HALB_DECLARE_MEMBER(RegisterCallback);
HALB_DECLARE_MEMBER(RegisterAddr);
HALB_DECLARE_MEMBER(RegisterCode);
HALB_DECLARE_MEMBER(UseLastError);
HALB_DECLARE_MEMBER(LastError);
HALB_DECLARE_MEMBER(Bitness);
HALB_DECLARE_MEMBER(Version);
HALB_DECLARE_MEMBER(Default);

// A handler's plain native result.
inline Result<NativeResult> NativeValue(uint64_t integer) { return NativeResult{integer, 0}; }
