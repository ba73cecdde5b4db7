// GetIDsOfNames: the newest member of a name wins. The object's name index answers; the walk of the
// chain, newest record first, answers where the index cannot.
#include "object/name_lookup.h"
#include <wchar.h>
#include "object/bridge_object.h"

namespace {

inline wchar_t FoldAscii(wchar_t unit) { return (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit + 32) : unit; }

// The C runtime's comparison, without its cost where it cannot differ: while both names are ASCII
// the letters are folded here; the first unit beyond ASCII hands the whole pair to _wcsicmp, whose
// folding there follows the host's locale. (The C runtime's comparison takes about 200 ns a call
// under Wine, and script engines look a name up before every call.)
bool NamesEqual(const wchar_t* name, const wchar_t* member) {
  for (size_t i = 0;; ++i) {
    wchar_t a = name[i];
    wchar_t b = member[i];
    if ((a | b) >= 0x80) return _wcsicmp(name, member) == 0;
    if (FoldAscii(a) != FoldAscii(b)) return false;
    if (a == 0) return true;
  }
}

DISPID WalkChain(const MemberRecord* record, const wchar_t* name) {
  for (; record != nullptr; record = record->next) {
    if (MemberNameMatches(record->name, name)) return static_cast<DISPID>(record->dispId);
  }
  return DISPID_UNKNOWN;
}

// The dispId a name reaches, or DISPID_UNKNOWN.
DISPID LookupMember(const BridgeObject* object, const wchar_t* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  const MemberRecord* record = nullptr;
  switch (object->Names().Find(name, &record)) {
    case NameIndex::Answer::kFound: return static_cast<DISPID>(record->dispId);
    case NameIndex::Answer::kUnknown: return DISPID_UNKNOWN;
    case NameIndex::Answer::kAskTheWalk: break;
  }
  return WalkChain(object->Members(), name);
}

}  // namespace

bool MemberNameMatches(const wchar_t* memberName, const wchar_t* name) {
  // Only names whose first units are equal or ASCII case partners can match; this keeps the
  // full comparison off nearly every record.
  uint16_t difference = static_cast<uint16_t>(memberName[0] - name[0]);
  if (difference != 0 && difference != 0x20 && difference != static_cast<uint16_t>(-0x20)) return false;
  return NamesEqual(name, memberName);
}

HRESULT STDMETHODCALLTYPE BridgeObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                      DISPID* rgDispId) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (cNames != 0 && (rgszNames == nullptr || rgDispId == nullptr)) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = LookupMember(this, rgszNames[i]);
    if (rgDispId[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}
