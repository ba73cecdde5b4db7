// VarPtr, ArrPtr, ObjPtr and ObjGet through IDispatch, with reference counts watched on objects
// of the test's own.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "unit/object_fixture.h"

using namespace comtest;

namespace {

// Calls the four members by name and compares the addresses they return with those of local
// variables, arrays and small COM objects. The objects live on the stack and start with a count of
// 1 for the test itself, so a count of 1 after a call means that no reference was left over, and 2
// means that the result holds one. Arguments only borrow what they point at, so each test frees
// its own strings and arrays.
constexpr WORD kTypeMismatch = 1030;

// Offers IUnknown only; counts its references.
class UnknownOnly : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Counts requests for IUnknown as well, so a count of 0 proves that the object was never
    // queried at all.
    ++queries;
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return answer;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes, because the object is a local variable; the test reads refs after the last
  // release.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
  int queries = 0;
  HRESULT answer = E_NOINTERFACE;  // what QueryInterface says to anything but IUnknown
};

// Offers IDispatch, through a pointer that differs from its IUnknown's, so that the test sees which one comes back.
class DispatchObject : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
    } else if (IsEqualGUID(iid, IID_IDispatch)) {
      *out = &dispatch;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Both successful branches hand out a counted pointer; the refusal above returns before this
    // line and adds nothing.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // Forwards the three IUnknown methods to the owner, so both pointers share one count and answer
  // QueryInterface alike, as COM asks of a single object.
  struct Dispatch : IDispatch {
    DispatchObject* owner;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner->QueryInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      return E_NOTIMPL;
    }
  };

  // The inner object forwards through owner, so it has to be set before anyone calls through the
  // dispatch pointer.
  DispatchObject() { dispatch.owner = this; }
  ULONG refs = 1;
  Dispatch dispatch;
};

class ReferenceMembers : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  // Arguments are not cleared: they point at the test's own objects and arrays.
  CallOutcome Run(const wchar_t* name, std::vector<VARIANT> args, bool withExcepInfo = true, bool wantResult = true) {
    return Call(object_, name, args, withExcepInfo, wantResult);
  }
  uint64_t Address(const CallOutcome& outcome) { return static_cast<uint64_t>(outcome.Int()); }
};

void ExpectFailure(const CallOutcome& outcome, WORD messageId) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(outcome.excep.wCode, messageId);
}

// Takes no reference, so the variant must not be cleared: that would release one the test never
// added.
VARIANT UnknownValue(IUnknown* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  return v;
}

// element must match the type the array was created with. The variant shares the descriptor
// without owning it, so the array is destroyed through its own pointer.
VARIANT Array(SAFEARRAY* array, VARTYPE element = VT_VARIANT) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | element;
  v.parray = array;
  return v;
}

}  // namespace

TEST_F(ReferenceMembers, VarPtrGivesTheVariantsAddress) {
  VARIANT variable = I4(5);
  EXPECT_EQ(Address(Run(L"VarPtr", {Ref(&variable)})), reinterpret_cast<uint64_t>(&variable));
  // Passed by value, the address is the argument's own entry in DISPPARAMS.
  VARIANT argument = I4(5);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS params = {&argument, nullptr, 1, 0};
  // Invoked directly because the expected address is that of the DISPPARAMS entry itself, which
  // the test knows only when it supplies the argument block.
  ASSERT_EQ(object_->Invoke(DispIdOf(object_, L"VarPtr"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                            nullptr),
            S_OK);
  // Brings whatever number type came back to VT_UI8, so that ullVal can be compared.
  ASSERT_EQ(VariantChangeType(&result, &result, 0, VT_UI8), S_OK);
  EXPECT_EQ(result.ullVal, reinterpret_cast<uint64_t>(&argument));
  EXPECT_EQ(Run(L"VarPtr", {}).hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(ReferenceMembers, ArrPtrGivesTheDescriptor) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  const uint64_t expected = reinterpret_cast<uint64_t>(array);
  VARIANT byValue = Array(array);
  EXPECT_EQ(Address(Run(L"ArrPtr", {byValue})), expected);
  EXPECT_EQ(Address(Run(L"ArrPtr", {Ref(&byValue)})), expected);  // a variable holding an array
  VARIANT typedRef;                                                 // how a VBScript Dim a(2) arrives
  VariantInit(&typedRef);
  typedRef.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  typedRef.pparray = &array;
  // The reference holds the address of the local pointer, yet the descriptor is expected: one more
  // level has to be read through. The next call adds a second level, a variant reference to this
  // typed one.
  EXPECT_EQ(Address(Run(L"ArrPtr", {typedRef})), expected);
  EXPECT_EQ(Address(Run(L"ArrPtr", {Ref(&typedRef)})), expected);
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);  // the element type is not looked at
  EXPECT_EQ(Address(Run(L"ArrPtr", {Array(numbers, VT_I4)})), reinterpret_cast<uint64_t>(numbers));

  VARIANT text = Str(L"abc");
  ExpectFailure(Run(L"ArrPtr", {I4(1)}), kTypeMismatch);
  ExpectFailure(Run(L"ArrPtr", {text}), kTypeMismatch);
  ExpectFailure(Run(L"ArrPtr", {Empty()}), kTypeMismatch);
  // Run leaves its arguments alone, so the string is freed here, after the last call that uses it.
  VariantClear(&text);
  SafeArrayDestroy(numbers);
  SafeArrayDestroy(array);
}

TEST_F(ReferenceMembers, ObjPtrBorrowsThePointer) {
  UnknownOnly unknown;
  DispatchObject dispatch;
  EXPECT_EQ(Address(Run(L"ObjPtr", {UnknownValue(&unknown)})), reinterpret_cast<uint64_t>(&unknown));
  // The exact pointer passed in comes back, not the owner's IUnknown, which has a different
  // address.
  EXPECT_EQ(Address(Run(L"ObjPtr", {Dispatch(&dispatch.dispatch)})), reinterpret_cast<uint64_t>(&dispatch.dispatch));
  VARIANT variable = Dispatch(&dispatch.dispatch);
  EXPECT_EQ(Address(Run(L"ObjPtr", {Ref(&variable)})), reinterpret_cast<uint64_t>(&dispatch.dispatch));
  IDispatch* held = &dispatch.dispatch;
  VARIANT typedRef;
  VariantInit(&typedRef);
  typedRef.vt = VT_BYREF | VT_DISPATCH;
  typedRef.ppdispVal = &held;
  EXPECT_EQ(Address(Run(L"ObjPtr", {typedRef})), reinterpret_cast<uint64_t>(&dispatch.dispatch));
  // Checked after all the calls above: the returned address carries no reference, so the caller
  // must keep the object alive by other means.
  EXPECT_EQ(unknown.refs, 1u);
  EXPECT_EQ(dispatch.refs, 1u);
  EXPECT_EQ(unknown.queries, 0);

  EXPECT_EQ(Address(Run(L"ObjPtr", {Dispatch(nullptr)})), 0u);  // Nothing / null
  ExpectFailure(Run(L"ObjPtr", {I4(5)}), kTypeMismatch);
  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  // The element type is VT_DISPATCH but the value is an array, so the array flag must not be
  // ignored when the type is checked.
  ExpectFailure(Run(L"ObjPtr", {Array(objects, VT_DISPATCH)}), kTypeMismatch);
  SafeArrayDestroy(objects);
}

TEST_F(ReferenceMembers, ObjGetAddsOneReference) {
  DispatchObject dispatch;
  {
    CallOutcome outcome = Run(L"ObjGet", {Ptr(static_cast<IUnknown*>(&dispatch))});
    ASSERT_EQ(outcome.hr, S_OK);
    ASSERT_EQ(outcome.result.vt, VT_DISPATCH);
    // The IUnknown address went in and the IDispatch pointer came out, so the object was asked for
    // IDispatch and its answer was used.
    EXPECT_EQ(outcome.result.pdispVal, &dispatch.dispatch);
    EXPECT_EQ(dispatch.refs, 2u);
  }
  EXPECT_EQ(dispatch.refs, 1u);  // the result's one reference went with it

  UnknownOnly unknown;
  {
    CallOutcome outcome = Run(L"ObjGet", {Ptr(&unknown)});
    ASSERT_EQ(outcome.hr, S_OK);
    ASSERT_EQ(outcome.result.vt, VT_UNKNOWN);
    EXPECT_EQ(outcome.result.punkVal, &unknown);
    // The refused request for IDispatch added nothing, so the second reference was taken for the
    // IUnknown result itself.
    EXPECT_EQ(unknown.refs, 2u);
  }
  EXPECT_EQ(unknown.refs, 1u);
}

TEST_F(ReferenceMembers, ObjPtrAndObjGetRoundTripTheBridgeItself) {
  CallOutcome pointer = Run(L"ObjPtr", {Dispatch(object_)});
  CallOutcome back = Run(L"ObjGet", {UI8(Address(pointer))});
  ASSERT_EQ(back.result.vt, VT_DISPATCH);
  EXPECT_EQ(back.result.pdispVal, object_);
  // Calling through the returned pointer shows that it works as an object and not merely as an
  // equal address; the expected figure is 32 or 64.
  CallOutcome bitness = Call(back.result.pdispVal, L"Bitness");
  EXPECT_EQ(bitness.Int(), static_cast<int64_t>(8 * sizeof(void*)));
}

TEST_F(ReferenceMembers, ObjGetOtherFailureIsReturnedBare) {
  UnknownOnly failing;
  // Only E_NOINTERFACE leads to the IUnknown result seen in ObjGetAddsOneReference; another code
  // ends the call, with no result, no EXCEPINFO and no reference kept.
  failing.answer = E_FAIL;
  CallOutcome outcome = Run(L"ObjGet", {Ptr(&failing)});
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_EQ(outcome.result.vt, VT_EMPTY);
  EXPECT_EQ(outcome.excep.wCode, 0);
  EXPECT_EQ(outcome.excep.bstrDescription, nullptr);
  EXPECT_EQ(failing.refs, 1u);
}

TEST_F(ReferenceMembers, ObjGetOfZeroIsNullAndWithoutResultTouchesNothing) {
  CallOutcome zero = Run(L"ObjGet", {I4(0)});
  ASSERT_EQ(zero.hr, S_OK);
  EXPECT_EQ(zero.result.vt, VT_NULL);

  UnknownOnly unknown;
  EXPECT_EQ(Run(L"ObjGet", {Ptr(&unknown)}, true, false).hr, S_OK);
  EXPECT_EQ(unknown.refs, 1u);
  // refs alone could hide a query followed by a release; zero queries shows that the pointer was
  // not used.
  EXPECT_EQ(unknown.queries, 0);
  // An address that is no object would fault if it were called.
  EXPECT_EQ(Run(L"ObjGet", {UI8(16)}, true, false).hr, S_OK);
}
