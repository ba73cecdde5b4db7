// ObjGet(address): an object value for the interface pointer at address, holding one new reference:
// IDispatch when the object offers it, IUnknown otherwise.
#include "object/builtin_members.h"

Result<NativeResult> ObjGetMember(BridgeObject*, CallScratch*, VARIANT* result, const Slot* area) {
  if (result == nullptr) return NativeValue(0);
  IUnknown* object = reinterpret_cast<IUnknown*>(area[0]);
  if (object == nullptr) {
    result->vt = VT_NULL;
    return NativeValue(0);
  }
  IDispatch* dispatch = nullptr;
  const HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (hr == S_OK) {
    result->vt = VT_DISPATCH;
    result->pdispVal = dispatch;
    return NativeValue(0);
  }
  if (hr != E_NOINTERFACE) return Fail(0, hr);
  object->AddRef();
  result->vt = VT_UNKNOWN;
  result->punkVal = object;
  return NativeValue(0);
}
