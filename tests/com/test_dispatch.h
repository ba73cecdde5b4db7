// What every IDispatch that a test plays itself has in common: counted references that never
// delete (the objects live on the test's stack or as globals, and the tests check the count), no
// type information, and no names unless the object looks them up itself.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <atomic>

namespace comtest {

class TestDispatch : public IDispatch {
 public:
  // Without offersDispatch only IUnknown is offered, as by an object that has no late binding.
  explicit TestDispatch(bool offersDispatch = true) : offersDispatch_(offersDispatch) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || (offersDispatch_ && IsEqualGUID(riid, IID_IDispatch))) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }

  long References() const { return references_; }

 private:
  bool offersDispatch_;
  std::atomic<long> references_{1};
};

}  // namespace comtest
