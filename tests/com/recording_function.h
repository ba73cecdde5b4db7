// A script function played by C++: an IDispatch that records every call it receives and
// answers as the test configures it, for the callback tests.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include "com/test_dispatch.h"

namespace comtest {

class RecordingFunction final : public TestDispatch {
 public:
  // How GetIDsOfNames answers the name "call".
  enum class Lookup { Call, UnknownName, NotImplemented, Failing };
  static constexpr DISPID kCallId = 77;

  struct Received {
    DISPID dispId;
    WORD flags;
    UINT cArgs;
    bool selfFirst;              // the first argument was this object (the "call" form)
    std::vector<VARIANT> args;   // copies, first argument first, without the leading self
    DWORD threadId;
  };

  explicit RecordingFunction(Lookup lookup = Lookup::UnknownName) : lookup_(lookup) { VariantInit(&answer_); }
  ~RecordingFunction() {
    VariantClear(&answer_);
    for (Received& call : calls_)
      for (VARIANT& v : call.args) VariantClear(&v);
  }

  // What Invoke puts in the result (a copy each time) and what it returns.
  void Answer(VARIANT value, HRESULT status = S_OK) {
    VariantClear(&answer_);
    answer_ = value;
    status_ = status;
  }
  // Invoke fills the caller's EXCEPINFO with this description (a script's "throw"); deferred: only
  // through pfnDeferredFillIn, with the text kDeferredDescription, as some hosts do.
  void Raise(const wchar_t* description, bool deferred = false) {
    raised_ = description;
    deferred_ = deferred;
  }
  static constexpr const wchar_t* kDeferredDescription = L"filled in when asked";
  // Runs inside Invoke, before the answer is given.
  void During(std::function<void()> action) { during_ = std::move(action); }
  // Computes the answer from the received arguments (thread-safe callers only).
  void Compute(std::function<VARIANT(const std::vector<VARIANT>&)> compute) { compute_ = std::move(compute); }

  std::vector<Received>& Calls() { return calls_; }
  long Lookups() const { return lookups_; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ++lookups_;
    if (count != 1 || wcscmp(names[0], L"call") != 0) return E_INVALIDARG;
    switch (lookup_) {
      case Lookup::Call: *ids = kCallId; return S_OK;
      case Lookup::UnknownName: *ids = DISPID_UNKNOWN; return DISP_E_UNKNOWNNAME;
      case Lookup::NotImplemented: return E_NOTIMPL;
      case Lookup::Failing: return E_FAIL;
    }
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    Received call{id, flags, params->cArgs, false, {}, GetCurrentThreadId()};
    UINT count = params->cArgs;
    if (count > 0 && V_VT(&params->rgvarg[count - 1]) == VT_DISPATCH &&
        V_DISPATCH(&params->rgvarg[count - 1]) == static_cast<IDispatch*>(this)) {
      call.selfFirst = true;
      --count;
    }
    for (UINT k = 0; k < count; ++k) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &params->rgvarg[count - 1 - k]);
      call.args.push_back(copy);
    }
    if (during_) during_();
    VARIANT answer;
    VariantInit(&answer);
    if (compute_) {
      answer = compute_(call.args);
    } else {
      VariantCopy(&answer, &answer_);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    if (result != nullptr) {
      *result = answer;
    } else {
      VariantClear(&answer);
    }
    if (raised_ != nullptr && exception != nullptr) {
      exception->bstrSource = SysAllocString(L"RecordingFunction");
      if (deferred_) {
        exception->pfnDeferredFillIn = &FillLater;
      } else {
        exception->bstrDescription = SysAllocString(raised_);
      }
    }
    return status_;
  }

 private:
  Lookup lookup_;
  VARIANT answer_;
  HRESULT status_ = S_OK;
  static HRESULT STDAPICALLTYPE FillLater(EXCEPINFO* exception) {
    exception->bstrDescription = SysAllocString(kDeferredDescription);
    exception->bstrHelpFile = SysAllocString(L"help.chm");
    return S_OK;
  }
  const wchar_t* raised_ = nullptr;
  bool deferred_ = false;
  std::function<void()> during_;
  std::function<VARIANT(const std::vector<VARIANT>&)> compute_;
  std::vector<Received> calls_;
  std::mutex mutex_;
  std::atomic<long> lookups_{0};
};

}  // namespace comtest
