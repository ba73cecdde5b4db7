// A by-reference argument whose pointer is null, in every argument of every member: each member
// that would read through it refuses it with 1030 instead of faulting.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/test_dispatch.h"

using namespace comtest;

namespace {

constexpr WORD kTypeMismatch = 1030;

class InertFunction : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The null references a script host can hand over: typed ones of each kind a member reads
// through, one to a VARIANT, and variables (references to VARIANTs) that hold a typed one.
struct NullKind {
  const char* name;
  VARTYPE type;
  bool inVariable;
};
constexpr NullKind kNullKinds[] = {
    {"VT_BYREF|VT_I4", VT_BYREF | VT_I4, false},
    {"VT_BYREF|VT_BSTR", VT_BYREF | VT_BSTR, false},
    {"VT_BYREF|VT_DISPATCH", VT_BYREF | VT_DISPATCH, false},
    {"VT_BYREF|VT_UNKNOWN", VT_BYREF | VT_UNKNOWN, false},
    {"VT_BYREF|VT_ARRAY|VT_I4", VT_BYREF | VT_ARRAY | VT_I4, false},
    {"VT_BYREF|VT_VARIANT", VT_BYREF | VT_VARIANT, false},
    {"variable holding VT_BYREF|VT_I4", VT_BYREF | VT_I4, true},
    {"variable holding VT_BYREF|VT_BSTR", VT_BYREF | VT_BSTR, true},
    {"variable holding VT_BYREF|VT_DISPATCH", VT_BYREF | VT_DISPATCH, true},
    {"variable holding VT_BYREF|VT_ARRAY|VT_I4", VT_BYREF | VT_ARRAY | VT_I4, true},
};

class NullReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = CreateObject();
    ASSERT_NE(object_, nullptr);
    ASSERT_NE(RegisterFixture(object_, L"FixtureFooA", L"Foo", {L"i=l", L"r=l"}), 0u);
    array_ = SafeArrayCreateVector(VT_I4, 0, 2);
    text_ = SysAllocString(L"abc");
  }
  void TearDown() override {
    SafeArrayDestroy(array_);
    SysFreeString(text_);
    if (object_ != nullptr) object_->Release();
  }

  VARIANT Address() { return Ptr(buffer_); }
  VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = const_cast<BSTR>(text);  // borrowed: the members do not free their arguments
    return v;
  }
  VARIANT String() { return Text(text_); }
  VARIANT Array() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = array_;
    return v;
  }

  IDispatch* object_ = nullptr;
  InertFunction function_;
  SAFEARRAY* array_ = nullptr;
  BSTR text_ = nullptr;
  alignas(16) unsigned char buffer_[64] = {};
};

}  // namespace

TEST_F(NullReferences, EveryMemberRefusesThemWhereverItReadsThroughThem) {
  // Each call is valid as written; each listed position in turn gets the null reference. The
  // arguments after it are valid, so the failure can only come from the null one.
  struct Case {
    const wchar_t* member;
    std::vector<VARIANT> args;
    // VarPtr gives the address of the VARIANT it is handed and reads no typed reference.
    bool readsTypedReferences;
  };
  const Case cases[] = {
      {L"NumGet", {Address(), Text(L"l")}, true},
      {L"NumGet", {Address(), I4(0), Text(L"l")}, true},
      {L"NumPut", {I4(5), Address(), I4(0), Text(L"l")}, true},
      {L"StrGet", {Address(), I4(4), Text(L"utf-8")}, true},
      {L"StrPut", {String(), Address(), I4(8), Text(L"utf-8")}, true},
      {L"StrPtr", {String(), Text(L"utf-16")}, true},
      {L"Space", {I4(4), Text(L"utf-8")}, true},
      {L"ObjGet", {Ptr(static_cast<IDispatch*>(&function_))}, true},
      {L"ObjPtr", {Dispatch(&function_)}, true},
      {L"ArrPtr", {Array()}, true},
      {L"VarPtr", {I4(1)}, false},
      {L"MemAlloc", {I4(16), I4(0)}, true},
      {L"MemFree", {Ptr(nullptr)}, true},
      {L"MemCopy", {Address(), Address(), I4(4)}, true},
      {L"MemRead", {Address(), I4(4), I4(0), I4(0)}, true},
      {L"MemWrite", {Text(L"00"), Address(), I4(1)}, true},
      {L"MemZero", {Address(), I4(4)}, true},
      {L"Register", {Text(L"halbgate_fixture.dll"), Text(L"FixtureFooA"), Text(L"i=l"), Text(L"r=l"), Text(L"f=l")},
       true},
      {L"RegisterCallback", {Dispatch(&function_), Text(L"i=l"), Text(L"r=l")}, true},
      {L"RegisterAddr", {Address(), Text(L"Named"), Text(L"i=l"), Text(L"r=l"), Text(L"f=l")}, true},
      {L"RegisterCode", {Text(L"C3"), Text(L"Code"), Text(L"i=l"), Text(L"r=l"), Text(L"f=l")}, true},
      {L"UseLastError", {I4(1)}, true},
      {L"LastError", {I4(0)}, true},
      {L"Version", {I4(0)}, true},
      {L"Foo", {I4(5)}, true},
  };
  for (const Case& entry : cases) {
    for (size_t position = 0; position < entry.args.size(); ++position) {
      for (const NullKind& kind : kNullKinds) {
        SCOPED_TRACE(testing::Message() << std::string(entry.member, entry.member + wcslen(entry.member))
                                        << " argument " << position << ": " << kind.name);
        VARIANT typed;
        VariantInit(&typed);
        typed.vt = kind.type;
        typed.byref = nullptr;
        std::vector<VARIANT> args = entry.args;
        args[position] = kind.inVariable ? Ref(&typed) : typed;
        CallOutcome outcome = Call(object_, entry.member, args);
        const bool nullVariant = kind.type == (VT_BYREF | VT_VARIANT) && !kind.inVariable;
        if (entry.readsTypedReferences || nullVariant) {
          EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
          EXPECT_EQ(outcome.excep.wCode, kTypeMismatch);
        } else {
          // Nothing read: the address of the VARIANT handed over, the variable's own for a variable.
          EXPECT_EQ(outcome.hr, S_OK);
          if (kind.inVariable) EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), reinterpret_cast<uint64_t>(&typed));
        }
      }
    }
  }
  EXPECT_EQ(function_.References(), 1) << "no reference was taken or given back on the way";
}
