// The floor of any late-bound call: a hand-written IDispatch object that does the least a real
// automation object must do (find a name, check the arguments, convert them, write a result).
// Shared by the benchmark program (in-process baselines) and the benchmark COM server (the
// baseline of the script loops).
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdint.h>

namespace bench {

// {8C3F2A61-4D7E-4B19-A5C2-7E0D9B1F3A54}
constexpr CLSID kMinimalClassId = {0x8C3F2A61, 0x4D7E, 0x4B19, {0xA5, 0xC2, 0x7E, 0x0D, 0x9B, 0x1F, 0x3A, 0x54}};
constexpr const wchar_t* kMinimalProgId = L"HalbgateBench.Minimal";

// Members: DISPID_VALUE and Add4 add their integer arguments; NumGet reads a 32-bit number at an
// address; Buffer gives the address of a small buffer of the object (holding 42) for NumGet.
enum MinimalDispId : DISPID { kAdd4 = 1, kNumGet = 2, kBuffer = 3 };

class MinimalDispatch final : public IDispatch {
 public:
  MinimalDispatch() { buffer_[0] = 42; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refCount_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const NameEntry& entry : kNames) {
        if (SameName(names[i], entry.name)) {
          ids[i] = entry.id;
          break;
        }
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    const UINT count = params != nullptr ? params->cArgs : 0;
    switch (id) {
      case DISPID_VALUE:
      case kAdd4: {
        if (count != 4) return DISP_E_BADPARAMCOUNT;
        int64_t sum = 0;
        for (UINT i = 0; i < count; ++i) {
          int64_t value;
          if (!ToInteger(params->rgvarg[i], &value)) return DISP_E_TYPEMISMATCH;
          sum += value;
        }
        return WriteI4(result, static_cast<int32_t>(sum));
      }
      case kNumGet: {
        if (count != 1) return DISP_E_BADPARAMCOUNT;
        int64_t address;
        if (!ToInteger(params->rgvarg[0], &address)) return DISP_E_TYPEMISMATCH;
        return WriteI4(result, *reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(address)));
      }
      case kBuffer:
        if (count != 0) return DISP_E_BADPARAMCOUNT;
        if (result != nullptr) {
          result->vt = VT_R8;  // script numbers are doubles; a heap address fits in 53 bits
          result->dblVal = static_cast<double>(reinterpret_cast<uintptr_t>(buffer_));
        }
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  struct NameEntry {
    const wchar_t* name;
    DISPID id;
  };
  static constexpr NameEntry kNames[3] = {{L"Add4", kAdd4}, {L"NumGet", kNumGet}, {L"Buffer", kBuffer}};

  // Case-insensitive for ASCII names, which are all this object has: the cheapest honest compare.
  static bool SameName(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
      wchar_t x = *a, y = *b;
      if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x + 0x20);
      if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y + 0x20);
      if (x != y) return false;
      if (x == 0) return true;
    }
  }
  // The numeric forms script engines pass, directly or behind a variant reference.
  static bool ToInteger(const VARIANT& argument, int64_t* out) {
    const VARIANT* v = &argument;
    if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    switch (v->vt) {
      case VT_I4: *out = v->lVal; return true;
      case VT_R8: *out = static_cast<int64_t>(v->dblVal); return true;
      case VT_I8: *out = v->llVal; return true;
      case VT_UI8: *out = static_cast<int64_t>(v->ullVal); return true;
      case VT_UI4: *out = v->ulVal; return true;
      case VT_I2: *out = v->iVal; return true;
      default: return false;
    }
  }
  static HRESULT WriteI4(VARIANT* result, int32_t value) {
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  }

  ~MinimalDispatch() = default;
  volatile LONG refCount_ = 1;
  alignas(16) int32_t buffer_[4] = {};
};

}  // namespace bench
