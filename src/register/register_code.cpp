// RegisterCode(hexText [, name, s1, s2, s3]): machine code given as hexadecimal text, placed in
// the object's executable memory; with a name it also becomes a member, as RegisterAddr makes one.
#include "members/hex_text.h"
#include "object/builtin_members.h"
#include "register/code_store.h"
#include "register/register_addr.h"
#include "resources/message_ids.h"

Result<NativeResult> RegisterCodeMember(BridgeObject* object, CallScratch* scratch, VARIANT*, const Slot* area) {
  const wchar_t* text = reinterpret_cast<const wchar_t*>(area[0]);
  const wchar_t* name = reinterpret_cast<const wchar_t*>(area[1]);
  const size_t length = text != nullptr ? static_cast<size_t>(lstrlenW(text)) : 0;
  if (length == 0) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));

  // One byte per code unit holds every digit the text can spell, one more their terminator.
  Result<void*> digits = AllocTemporary(kByteTemporary, nullptr, length + 1, scratch);
  if (!digits.ok()) return digits.failure();
  char* buffer = static_cast<char*>(digits.value());
  Result<uint32_t> byteCount = ScanHexText(text, 0, buffer);
  if (!byteCount.ok()) return ArgumentFailure(&scratch->detail, 1, byteCount.failure());

  // Written through the writable view; the script gets the execute-read address.
  Result<CodeBlock> block = CodeStoreAlloc(object, byteCount.value());
  if (!block.ok()) return Fail(0, E_OUTOFMEMORY);
  PackHexDigits(buffer, block.value().write, byteCount.value());
  FlushInstructionCache(GetCurrentProcess(), block.value().exec, byteCount.value());
  const uint64_t address = reinterpret_cast<uint64_t>(block.value().exec);
  if (name == nullptr) return NativeValue(address);

  // A refused name or signature leaves the block in the store: the store gives nothing back.
  Result<MemberRecord*> record = RegisterAddr(object, block.value().exec, name, reinterpret_cast<const wchar_t*>(area[2]),
                                              reinterpret_cast<const wchar_t*>(area[3]),
                                              reinterpret_cast<const wchar_t*>(area[4]), &scratch->detail);
  if (!record.ok()) return record.failure();
  return NativeValue(address);
}
