// What the benchmarks need of a late-binding host: the tree's server DLL (halbgate.dll or
// halbgate32.dll) loaded by path, objects made through its class factory, members called by name,
// and failures turned into short notes.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace bench {

std::wstring BesideProgram(const wchar_t* fileName);
std::string Narrow(const std::wstring& text);

// A new halbgate object through the DLL's class factory; null with *why filled when it cannot.
IDispatch* CreateBridge(std::string* why);

VARIANT I4(int32_t value);
VARIANT Str(const wchar_t* text);  // a new BSTR, owned by the caller
VARIANT Ptr(const void* address);  // VT_UI8
VARIANT Ref(VARIANT* target);      // VT_BYREF | VT_VARIANT
VARIANT Dispatch(IDispatch* object);  // borrowed: no reference added

// Calls member `name` with args in script order (first argument first; the VARIANTs stay the
// caller's). On success the result is in *result (the caller clears it) and the return is S_OK;
// on failure *note holds the member and the exception text.
HRESULT CallByName(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args, VARIANT* result,
                   std::string* note);
HRESULT DispIdOf(IDispatch* object, const wchar_t* name, DISPID* id);

// The numeric value of a result variant (integers, doubles, 64-bit forms); false for others.
bool VariantToU64(const VARIANT& value, uint64_t* out);

// The DISPPARAMS of a call whose arguments are given in script order, kept reversed as IDispatch
// wants them.
struct ArgumentList {
  explicit ArgumentList(std::vector<VARIANT> scriptOrder);
  ArgumentList(const ArgumentList&) = delete;
  ~ArgumentList();
  std::vector<VARIANT> reversed;
  DISPPARAMS params{};
};

// One prepared call of a member by dispatch identifier, repeated by the benchmark loops: the
// arguments, result and EXCEPINFO are set up once, as a host that caches its DISPPARAMS would.
struct Invoker {
  Invoker(IDispatch* object, DISPID id, std::vector<VARIANT> scriptOrder, bool withExcepInfo = true);
  Invoker(const Invoker&) = delete;
  ~Invoker();
  // One call; on failure *note names the member's exception text (when there is one).
  HRESULT Once(std::string* note) {
    HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &args.params, &result, excepInfo, nullptr);
    if (hr != S_OK) DescribeFailure(note);
    return hr;
  }
  void DescribeFailure(std::string* note);
  VARIANT& Arg(size_t scriptIndex) { return args.reversed[args.reversed.size() - 1 - scriptIndex]; }
  IDispatch* object;
  DISPID id;
  ArgumentList args;
  VARIANT result;
  EXCEPINFO excep{};
  EXCEPINFO* excepInfo;
};

}  // namespace bench
