// The last step of every registration: a member record for a native address, linked at the head
// of the object's member chain.
#pragma once
#include <windows.h>
#include "object/bridge_object.h"

// Builds the record from the signature strings and links it; module (may be null) is stored in
// the record before it is linked, which then owns that library reference. On failure nothing is
// linked and module stays the caller's. Record or name allocation failure: E_OUTOFMEMORY, no message.
// Every registering member passes the name as its argument 2 and the signature strings after it;
// a failure is recorded in detail (may be null) by those positions.
Result<MemberRecord*> RegisterAddr(BridgeObject* object, const void* address, const wchar_t* name,
                                   const wchar_t* s1, const wchar_t* s2, const wchar_t* s3, FailureDetail* detail,
                                   HMODULE module = nullptr);

// The position of the name among the arguments of Register, RegisterAddr and RegisterCode.
constexpr uint32_t kNameArgument = 2;
