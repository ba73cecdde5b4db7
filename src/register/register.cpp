#include "register/register.h"
#include "convert/number_text.h"
#include "module/handles.h"
#include "native_arch.h"
#include "object/builtin_members.h"
#include "register/register_addr.h"
#include "resources/message_ids.h"

namespace {

constexpr uint32_t kMaxOrdinal = 65535;
// GetProcAddress reads names in the ANSI code page; longer names are cut to 255 bytes.
constexpr int kAnsiNameBuffer = 256;

// The colon that splits the text: the last one after every backslash, never at index 0.
wchar_t* FindSplitColon(wchar_t* text) {
  size_t length = lstrlenW(text);
  for (size_t i = length; i > 0; --i) {
    wchar_t unit = text[i - 1];
    if (unit == L'\\') return nullptr;
    if (unit == L':') return i - 1 == 0 ? nullptr : text + (i - 1);
  }
  return nullptr;
}

// The name in the ANSI code page, cut to what fits before the buffer's last byte, which stays 0.
void ToAnsiName(const wchar_t* name, char (&ansi)[kAnsiNameBuffer]) {
  const int room = kAnsiNameBuffer - 1;
  int units = lstrlenW(name);
  if (units > room) units = room;
  int written = 0;
  // A multibyte code page may need more bytes than units: give up trailing units until it fits.
  while (units > 0 && (written = WideCharToMultiByte(CP_ACP, 0, name, units, ansi, room, nullptr, nullptr)) == 0) {
    --units;
  }
  ansi[written] = 0;
  ansi[room] = 0;
}

FARPROC FindByName(HMODULE module, const wchar_t* name) {
  char ansi[kAnsiNameBuffer];
  ToAnsiName(name, ansi);
  FARPROC found = GetProcAddress(module, ansi);
  if (found != nullptr) return found;
  // Many exports exist only in their ANSI form ("MessageBoxA" for "MessageBox"); a full-length
  // name stays as it is, since the 'A' would be cut off again.
  size_t length = lstrlenA(ansi);
  if (length + 1 < kAnsiNameBuffer) {
    ansi[length] = 'A';
    ansi[length + 1] = 0;
  }
  return GetProcAddress(module, ansi);
}

}  // namespace

Result<FunctionSpec> SplitFunctionSpec(wchar_t* text) {
  FunctionSpec none{FunctionKind::kNone, nullptr, 0};
  wchar_t* colon = FindSplitColon(text);
  if (colon == nullptr) return none;
  *colon = 0;
  wchar_t* part = colon + 1;
  FunctionSpec name{FunctionKind::kName, part, 0};
  if (part[0] < L'0' || part[0] > L'9') return name;
  Result<uint32_t> number = ParseInteger32(part);
  // Text that does not read as a number is a function name after all.
  if (!number.ok()) return name;
  if (number.value() == 0 || number.value() > kMaxOrdinal) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
  return FunctionSpec{FunctionKind::kOrdinal, nullptr, static_cast<uint16_t>(number.value())};
}

namespace {

// A name of the ...LongPtr family exists only in 64-bit DLLs; a 32-bit DLL exports the same
// function without "Ptr". True when the name has "Ptr" (the last one) and the module exports it
// without: then that is the likely reason the name was not found.
bool ExportedWithoutPtr(HMODULE module, const wchar_t* name) {
  if (kPointerBits != 32) return false;
  const wchar_t* ptr = FindPtrInName(name);
  wchar_t without[kAnsiNameBuffer];
  if (ptr == nullptr || !NameWithoutPtr(name, ptr, without, kAnsiNameBuffer - 1)) return false;
  return FindByName(module, without) != nullptr;
}

}  // namespace

Result<ResolvedExport> ResolveExport(const wchar_t* library, FunctionSpec function, FailureDetail* detail) {
  UniqueModule module(LoadLibraryW(library));
  if (!module) {
    const Failure failure = Fail(MSG_CANT_LOAD_LIBRARY, TYPE_E_CANTLOADLIBRARY);
    return LibraryFailure(detail, library, GetLastError(), failure);
  }
  FARPROC address = nullptr;
  if (function.kind == FunctionKind::kOrdinal) {
    address = GetProcAddress(module.get(), MAKEINTRESOURCEA(function.ordinal));
  } else if (function.kind == FunctionKind::kName) {
    address = FindByName(module.get(), function.name);
  }
  if (address == nullptr) {
    const Failure failure = Fail(MSG_FUNCTION_NOT_FOUND, TYPE_E_DLLFUNCTIONNOTFOUND);
    if (function.kind == FunctionKind::kOrdinal) return FunctionFailure(detail, library, nullptr, function.ordinal, false, failure);
    const wchar_t* name = function.name != nullptr ? function.name : L"";
    return FunctionFailure(detail, library, name, 0, ExportedWithoutPtr(module.get(), name), failure);
  }
  return ResolvedExport{reinterpret_cast<const void*>(address), module.release()};
}

Result<NativeResult> RegisterMember(BridgeObject* object, CallScratch* scratch, VARIANT*, const Slot* area) {
  const wchar_t* library = reinterpret_cast<const wchar_t*>(area[0]);
  const wchar_t* function = reinterpret_cast<const wchar_t*>(area[1]);
  if (library == nullptr) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_CANT_LOAD_LIBRARY, TYPE_E_CANTLOADLIBRARY));
  // The split writes into the text, so it works on a copy that ends with this call.
  Result<void*> copy = AllocTemporary(kStringTemporary, library, 0, scratch);
  if (!copy.ok()) return copy.failure();
  wchar_t* text = static_cast<wchar_t*>(copy.value());
  Result<FunctionSpec> split = SplitFunctionSpec(text);
  if (!split.ok()) return ArgumentFailure(&scratch->detail, 1, split.failure());

  FunctionSpec lookup = split.value();
  const wchar_t* memberName = function;
  if (lookup.kind == FunctionKind::kNone) {
    if (function == nullptr) return ArgumentFailure(&scratch->detail, 2, Fail(MSG_FUNCTION_NOT_FOUND, TYPE_E_DLLFUNCTIONNOTFOUND));
    lookup = FunctionSpec{FunctionKind::kName, function, 0};
  } else if (memberName == nullptr) {
    memberName = lookup.name;  // null for an ordinal: the record step refuses a nameless member
  }

  Result<ResolvedExport> resolved = ResolveExport(text, lookup, &scratch->detail);
  if (!resolved.ok()) return resolved.failure();
  UniqueModule module(resolved.value().module);
  const wchar_t* s1 = reinterpret_cast<const wchar_t*>(area[2]);
  const wchar_t* s2 = reinterpret_cast<const wchar_t*>(area[3]);
  const wchar_t* s3 = reinterpret_cast<const wchar_t*>(area[4]);
  Result<MemberRecord*> record = RegisterAddr(object, resolved.value().address, memberName, s1, s2, s3,
                                              &scratch->detail, module.get());
  if (!record.ok()) return record.failure();  // the guard gives the library back
  module.release();  // now the record's
  return NativeValue(reinterpret_cast<uint64_t>(record.value()));
}
