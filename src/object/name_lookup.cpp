// GetIDsOfNames: a linear walk of the member chain, newest record first.
#include <wchar.h>
#include "object/bridge_object.h"

namespace {

DISPID LookupMember(const MemberRecord* record, const wchar_t* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  for (; record != nullptr; record = record->next) {
    // Only names whose first units are equal or ASCII case partners can match; this keeps the
    // full comparison off nearly every record.
    uint16_t difference = static_cast<uint16_t>(record->name[0] - name[0]);
    if (difference != 0 && difference != 0x20 && difference != static_cast<uint16_t>(-0x20)) continue;
    if (_wcsicmp(name, record->name) == 0) return static_cast<DISPID>(record->dispId);
  }
  return DISPID_UNKNOWN;
}

}  // namespace

HRESULT STDMETHODCALLTYPE BridgeObject::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                      DISPID* rgDispId) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (cNames != 0 && (rgszNames == nullptr || rgDispId == nullptr)) return E_INVALIDARG;
  HRESULT result = S_OK;
  const MemberRecord* head = Members();
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = LookupMember(head, rgszNames[i]);
    if (rgDispId[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}
