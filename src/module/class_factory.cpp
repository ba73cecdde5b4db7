#include "module/class_factory.h"
#include <new>
#include "module/module_state.h"
#include "object/bridge_object.h"

// {5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}
const CLSID CLSID_BridgeObject = {0x5D1C7A3E, 0x0B94, 0x4F62, {0x8E, 0x17, 0x2C, 0x6A, 0x9F, 0x0B, 0x4D, 0x83}};
// Must spell the same id as the binary form above.
const wchar_t kClassIdText[] = L"{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}";

namespace {

const IID kIidComThreadingInfo = {0x000001CE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using CoGetApartmentTypeFunction = HRESULT(WINAPI*)(APTTYPE*, APTTYPEQUALIFIER*);

// Fallback that asks the current COM context object for its apartment type.
Result<APTTYPE> ApartmentFromContext() {
  ULONG_PTR token = 0;
  if (CoGetContextToken(&token) != S_OK) return Fail(0, E_FAIL);
  // The token carries no reference of its own.
  IUnknown* context = reinterpret_cast<IUnknown*>(token);
  IComThreadingInfo* threading = nullptr;
  if (FAILED(context->QueryInterface(kIidComThreadingInfo, reinterpret_cast<void**>(&threading)))) {
    return Fail(0, E_FAIL);
  }
  APTTYPE type;
  HRESULT hr = threading->GetCurrentApartmentType(&type);
  // Balances the QueryInterface above; the context itself is not released.
  threading->Release();
  if (hr != S_OK) return Fail(0, hr);
  return type;
}

// Slot 0 stands for "no slot" in the object, so a slot 0 is traded for another one.
DWORD TakeTlsSlot() {
  DWORD index = TlsAlloc();
  if (index != 0) return index == TLS_OUT_OF_INDEXES ? 0 : index;
  // Slot 0 is still held here, so this call cannot return it again. If the calls give 0 and then
  // 5, slot 0 is freed and 5 is returned.
  DWORD other = TlsAlloc();
  TlsFree(0);
  return other == TLS_OUT_OF_INDEXES ? 0 : other;
}

class BridgeFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IClassFactory) || IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&g_module.factoryRefCount); }
  // Reaching zero destroys nothing, because the factory is a static object.
  ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&g_module.factoryRefCount); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (ppv == nullptr) return E_POINTER;
    BridgeObject* object = CreateBridgeObject();
    if (object == nullptr) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the creation reference, leaving the caller's from QueryInterface, or none if that
    // failed.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock == 1) {
      InterlockedIncrement(&g_module.serverLockCount);
    } else {
      InterlockedDecrement(&g_module.serverLockCount);
    }
    return S_OK;
  }
};

BridgeFactory g_factory;

}  // namespace

Result<APTTYPE> DetectApartmentType() {
  HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
  if (ole32 == nullptr) return Fail(0, E_FAIL);
  // Looked up at run time because older Windows versions do not export it.
  auto getApartmentType = reinterpret_cast<CoGetApartmentTypeFunction>(
      reinterpret_cast<void*>(GetProcAddress(ole32, "CoGetApartmentType")));
  if (getApartmentType == nullptr) return ApartmentFromContext();
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = getApartmentType(&type, &qualifier);
  if (hr != S_OK) return Fail(0, hr);
  return type;
}

BridgeObject* CreateBridgeObject() {
  TurnReference turn(AdoptThreadTurn());
  if (!turn) return nullptr;
  void* memory = HeapAlloc(g_module.processHeap, 0, sizeof(BridgeObject));
  if (memory == nullptr) return nullptr;
  BridgeObject* object = new (memory) BridgeObject();
  object->turn = turn.release();
  InterlockedIncrement(&g_module.liveObjectCount);
  Result<APTTYPE> apartment = DetectApartmentType();
  if (apartment.ok()) object->apartmentType = apartment.value();
  if (!apartment.ok() || object->apartmentType == APTTYPE_MTA) object->tlsIndex = TakeTlsSlot();
  return object;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (!IsEqualGUID(rclsid, CLSID_BridgeObject)) {
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, ppv);
}
