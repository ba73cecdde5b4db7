// Long runs that must leave nothing behind: the process heap, the handle table, the thread-local
// slots and the executable memory are measured before and after 10^5 calls of each kind, and
// after 10^4 objects that registered, called back and released.
#include <gtest/gtest.h>
#include <objbase.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>
#include "com/callback_support.h"
#include "com/com_client.h"
#include "com/process_figures.h"
#include "com/recording_function.h"
#include "com/stress_support.h"

using namespace comtest;
using namespace stresstest;

namespace {

constexpr int kCallIterations = 100000;
constexpr int kObjectIterations = 10000;
constexpr int kWarmUp = 200;

// What a run may leave beyond its start, independent of the number of iterations, so that a leak
// of even one block per iteration (at least 16 bytes times 10^4 or 10^5) lies far above it:
// - heap: allocations the system makes once and keeps (a string cache that outlives the switch,
//   lazily grown tables of the loader, the registry or the code-page database); under Wine 8,
//   with the string cache off, every run measures 0;
// - handles: none expected; one spare for a handle the system opens lazily on its own;
// - thread-local slots: none at all;
// - executable memory: none at all once released, but for the thunk pool: native code may keep a
//   callback's address forever, so a retired thunk's slot is never reused or given back. The
//   pool grows by whole 64 KiB sections of slots (64 bytes on x64, whose first slot per section
//   holds the unwind data; 16 on x86): what the retired thunks fill, plus the section in use.
constexpr int64_t kHeapSlackBytes = 16 * 1024;
constexpr int64_t kHandleSlack = 1;
constexpr int64_t kPoolSection = 64 * 1024;
constexpr int64_t kSlotsPerSection = sizeof(void*) == 8 ? kPoolSection / 64 - 1 : kPoolSection / 16;
int64_t RetiredThunkBound(int64_t retired) {
  return retired == 0 ? 0 : (retired / kSlotsPerSection + 1) * kPoolSection;
}

class Leak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stringCacheOff_ = DisableStringCache(); }

  void ExpectNothingLeft(const ProcessFigures& before, const ProcessFigures& after, int iterations,
                         const char* what, int64_t retiredThunks = 0) {
    const std::string change = DescribeChange(before, after);
    printf("[ figures  ] %s, %d iterations: %s%s\n", what, iterations, change.c_str(),
           stringCacheOff_ ? "" : " (string cache on)");
    EXPECT_LE(static_cast<int64_t>(after.heapBusyBytes) - static_cast<int64_t>(before.heapBusyBytes),
              kHeapSlackBytes)
        << change;
    EXPECT_LE(static_cast<int64_t>(after.handles) - static_cast<int64_t>(before.handles), kHandleSlack) << change;
    EXPECT_EQ(after.freeTlsSlots, before.freeTlsSlots) << change;
    EXPECT_LE(static_cast<int64_t>(after.executableBytes) - static_cast<int64_t>(before.executableBytes),
              RetiredThunkBound(retiredThunks))
        << change << ", " << retiredThunks << " thunks retired";
  }

  // Warms the workload up, then runs kCallIterations rounds between two readings of the process's
  // figures: every round right, and nothing left behind beyond the slack.
  template <class Workload>
  void ExpectRoundsLeaveNothing(Workload& work, const char* what) {
    int wrong = 0;
    for (int i = 0; i < kWarmUp; ++i) wrong += !work.Round(i);
    const ProcessFigures before = TakeProcessFigures();
    for (int i = 0; i < kCallIterations; ++i) wrong += !work.Round(i);
    const ProcessFigures after = TakeProcessFigures();
    EXPECT_EQ(wrong, 0) << "rounds with a wrong result";
    ExpectNothingLeft(before, after, kCallIterations, what);
  }

  static bool stringCacheOff_;
};
bool Leak::stringCacheOff_ = false;

DISPID RegisteredAt(IDispatch* object, const void* address, const wchar_t* name,
                    std::initializer_list<const wchar_t*> signature) {
  EXPECT_NE(RegisterAddress(object, address, name, signature), 0u) << name;
  return DispIdOf(object, name);
}

DISPID Registered(IDispatch* object, const char* function, const wchar_t* name,
                  std::initializer_list<const wchar_t*> signature) {
  return RegisteredAt(object, FixtureAddress(function), name, signature);
}

const void* SystemFunction(const wchar_t* module, const char* function) {
  return reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(module), function));
}

void FreeExcepInfo(EXCEPINFO* excep) {
  SysFreeString(excep->bstrDescription);
  SysFreeString(excep->bstrSource);
  SysFreeString(excep->bstrHelpFile);
  *excep = EXCEPINFO{};
}

// A script function that keeps nothing of its calls: the sum of the lengths of its string
// arguments, so that only what the server allocates for a callback can stay behind.
class LengthsFunction final : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    int32_t sum = 0;
    for (UINT k = 0; k < params->cArgs; ++k) {
      if (V_VT(&params->rgvarg[k]) == VT_BSTR) sum += static_cast<int32_t>(SysStringLen(V_BSTR(&params->rgvarg[k])));
    }
    if (result != nullptr) *result = I4(sum);
    return S_OK;
  }
};

// ---- calls of registered functions -------------------------------------------------------------

// One of every kind of call whose strings the server copies or lends: s, z, y and w arguments,
// output strings and an output number, a string result from a temporary, a 33rd temporary, a
// conversion that fails between arguments already converted to temporaries, and a callback whose
// string parameters the server turns into strings for the script function.
class CallWorkload {
 public:
  CallWorkload(IDispatch* object, LengthsFunction* lengths)
      : digestId_(Registered(object, "FixtureStressDigest", L"Digest", {sizeof(void*) == 8 ? L"i=wszyh" : L"i=wszym", L"r=l"})),
        rewriteId_(Registered(object, "FixtureStressRewrite", L"Rewrite", {sizeof(void*) == 8 ? L"i=WSH" : L"i=WSM", L"r=l"})),
        echoId_(Registered(object, "FixtureStressEcho", L"Echo", {L"i=y", L"r=s"})),
        overflowId_(Registered(object, "FixtureSumLengths", L"Sum33", {(L"i=" + std::wstring(33, L's')).c_str(),
                                                                       L"r=l"})),
        middleId_(Registered(object, "FixtureSumLengths", L"Middle", {L"i=lsls", L"r=l"})),
        wide_(Str(L"wide \u00e9")), ansi_(Str(L"ansi \u00e9")), oem_(Str(L"oem \u00e9")), other_(Str(L"other")),
        seed_(I8(0)), wideOut_(Str(L"MiXeD")), ansiOut_(Str(L"abcdef")), total_(I4(0)), echo_(Str(L"echo \u00e9")),
        count_(I4(2)), first_(Str(L"abc")), notNumber_(Str(L"12")), last_(Str(L"last text")),
        digest_(object, digestId_, {&wide_, &ansi_, &oem_, &other_, &seed_}),
        rewrite_(object, rewriteId_, {&refWide_, &refAnsi_, &refTotal_}),
        echoCall_(object, echoId_, {&echo_}),
        middle_(object, middleId_, {&count_, &first_, &notNumber_, &last_}) {
    refWide_ = Ref(&wideOut_);
    refAnsi_ = Ref(&ansiOut_);
    refTotal_ = Ref(&total_);
    for (VARIANT& text : short_) text = Str(L"s");
    std::vector<VARIANT*> strings;
    for (VARIANT& text : short_) strings.push_back(&text);
    overflow_.reset(new PreparedCall(object, overflowId_, strings));
    CallOutcome thunk = RegisterCallbackCall(object, lengths, L"i=wsz", L"r=l");
    EXPECT_EQ(thunk.hr, S_OK);
    thunk_ = reinterpret_cast<int32_t (WINAPI*)(const wchar_t*, const char*, const char*)>(
        static_cast<uintptr_t>(thunk.hr == S_OK ? thunk.Int() : 0));
    for (int64_t k = 0; k < kSeeds; ++k) {
      digests_[k] = ExpectedDigest(L"wide \u00e9", CodePageBytes(L"ansi \u00e9", CP_ACP),
                                   CodePageBytes(L"oem \u00e9", CP_OEMCP), CodePageBytes(L"other", CP_ACP), k);
    }
  }
  ~CallWorkload() {
    for (VARIANT* v : {&wide_, &ansi_, &oem_, &other_, &wideOut_, &ansiOut_, &echo_, &first_, &notNumber_, &last_}) {
      VariantClear(v);
    }
    for (VARIANT& text : short_) VariantClear(&text);
  }

  // One round of five calls and a callback; false when a result is not the expected one.
  bool Round(int i) {
    bool right = true;
    VARIANT result;
    VariantInit(&result);
    seed_.llVal = i % kSeeds;
    right &= digest_.Run(&result) == S_OK && result.vt == VT_I4 && result.lVal == digests_[i % kSeeds];
    VariantClear(&result);
    right &= rewrite_.Run(&result) == S_OK && result.vt == VT_I4 && result.lVal == 5 * 1000 + 6;
    right &= SysStringLen(wideOut_.bstrVal) == 5 && SysStringLen(ansiOut_.bstrVal) == 6;
    right &= echoCall_.Run(&result) == S_OK && result.vt == VT_BSTR && wcscmp(result.bstrVal, L"echo \u00e9") == 0;
    VariantClear(&result);
    right &= overflow_->Run(&result) == DISP_E_OVERFLOW && result.vt == VT_EMPTY;
    if (i % 2 == 0) {
      right &= middle_.Run(&result) == DISP_E_TYPEMISMATCH;
    } else {
      EXCEPINFO excep = {};
      right &= middle_.Run(&result, &excep) == DISP_E_EXCEPTION && excep.wCode == 1030;
      FreeExcepInfo(&excep);
    }
    right &= thunk_ != nullptr && thunk_(L"wide", "ansi", "oem text") == 4 + 4 + 8;
    return right;
  }

 private:
  static constexpr int kSeeds = 64;
  DISPID digestId_, rewriteId_, echoId_, overflowId_, middleId_;
  VARIANT wide_, ansi_, oem_, other_, seed_, wideOut_, ansiOut_, total_, echo_, count_, first_, notNumber_, last_;
  VARIANT refWide_, refAnsi_, refTotal_;
  VARIANT short_[33];
  PreparedCall digest_, rewrite_, echoCall_, middle_;
  std::unique_ptr<PreparedCall> overflow_;
  int32_t digests_[kSeeds];
  int32_t (WINAPI* thunk_)(const wchar_t*, const char*, const char*) = nullptr;
};

TEST_F(Leak, CallsWithStringsOutputsOverflowsAndConversionFailures) {
  LengthsFunction lengths;  // outlives the object, which holds a reference on it
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  {
    CallWorkload work(object, &lengths);
    ExpectRoundsLeaveNothing(work, "5 calls and a callback per iteration");
  }
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(lengths.References(), 1);
}

// The string a variable holds as a number after an in/out pointer cell: the address's bits.
BSTR StringAt(const VARIANT& value) {
  uint64_t bits = 0;
  switch (value.vt) {
    case VT_I4: bits = static_cast<uint64_t>(static_cast<int64_t>(value.lVal)); break;
    case VT_I8: bits = static_cast<uint64_t>(value.llVal); break;
    case VT_R8: bits = static_cast<uint64_t>(value.dblVal); break;
    default: return nullptr;
  }
  return reinterpret_cast<BSTR>(static_cast<uintptr_t>(bits));
}

// Output cells narrower than a pointer whose variables held a string, an array or an object,
// written over by a successful call; an m cell whose string held a number's text, which the cell
// holds instead of the string's pointer, so the string is released in either build; an in/out
// pointer cell (SysReAllocString through "i=Pw"),
// whose old string the native function frees and whose new one the test frees from the address
// its variable holds; and a call that fails after an output cell and an output string were
// converted in place: the replaced values are released once, and the failed call gives its
// variables back as they were.
class OutputWorkload {
 public:
  OutputWorkload(IDispatch* object, TestDispatch* held)
      : held_(held),
        writeId_(Registered(object, "FixtureWriteOutputs", L"WriteOutputs",
                            {sizeof(void*) == 8 ? L"i=LD" : L"i=ND", L"r=l"})),
        failId_(Registered(object, "FixtureWriteOutputs", L"FailAfterOutputs", {L"i=lLS", L"r=l"})),
        numberId_(Registered(object, "FixtureWriteOutputs", L"NumberText", {L"i=MD", L"r=l"})),
        reAllocId_(RegisteredAt(object, SystemFunction(L"oleaut32.dll", "SysReAllocString"), L"ReAlloc",
                                {L"i=Pw", L"r=l"})),
        integer_(Empty()), real_(Empty()), notNumber_(Str(L"notanumber")), cell_(Str(L"cell text")),
        lent_(Str(L"abcd")), number_(Empty()), inOut_(Empty()), newText_(Str(L"new text")), refInteger_(Ref(&integer_)),
        refReal_(Ref(&real_)), refCell_(Ref(&cell_)), refLent_(Ref(&lent_)), refNumber_(Ref(&number_)),
        refInOut_(Ref(&inOut_)),
        write_(object, writeId_, {&refInteger_, &refReal_}),
        fail_(object, failId_, {&notNumber_, &refCell_, &refLent_}), numberCall_(object, numberId_, {&refNumber_, &refReal_}),
        reAlloc_(object, reAllocId_, {&refInOut_, &newText_}) {}
  ~OutputWorkload() {
    for (VARIANT* v : {&integer_, &real_, &notNumber_, &cell_, &lent_, &number_, &inOut_, &newText_}) VariantClear(v);
  }

  bool Round(int i) {
    bool right = true;
    // Every round the cells start with values of their own: a string, an array, an object.
    integer_ = i % 2 == 0 ? Str(L"replaced text") : Dispatch(held_);
    if (integer_.vt == VT_DISPATCH) held_->AddRef();
    VariantInit(&real_);
    real_.vt = VT_ARRAY | VT_I4;
    real_.parray = SafeArrayCreateVector(VT_I4, 0, 4);
    VARIANT result;
    VariantInit(&result);
    right &= write_.Run(&result) == S_OK && result.vt == VT_I4 && result.lVal == 40;
    right &= integer_.vt == VT_I4 && integer_.lVal == 7 && real_.vt == VT_R8 && real_.dblVal == 2.5;
    right &= held_->References() == 1;
    const BSTR cell = cell_.bstrVal, lent = lent_.bstrVal;
    right &= fail_.Run(&result) == DISP_E_TYPEMISMATCH;
    right &= cell_.vt == VT_BSTR && cell_.bstrVal == cell && TextOf(cell_) == L"cell text";
    right &= lent_.vt == VT_BSTR && lent_.bstrVal == lent && TextOf(lent_) == L"abcd" && SysStringLen(lent) == 4;
    number_ = Str(L"12");
    right &= numberCall_.Run(&result) == S_OK && result.vt == VT_I4 && result.lVal == 40;
    right &= number_.vt == VT_I4 && number_.lVal == 7;
    inOut_ = Str(L"old text");
    right &= reAlloc_.Run(&result) == S_OK && result.vt == VT_I4 && result.lVal == 1;
    const BSTR now = StringAt(inOut_);
    right &= now != nullptr && std::wstring(now) == L"new text";
    SysFreeString(now);
    VariantInit(&inOut_);
    return right;
  }

 private:
  TestDispatch* held_;
  DISPID writeId_, failId_, numberId_, reAllocId_;
  VARIANT integer_, real_, notNumber_, cell_, lent_, number_, inOut_, newText_, refInteger_, refReal_, refCell_,
      refLent_, refNumber_, refInOut_;
  PreparedCall write_, fail_, numberCall_, reAlloc_;
};

TEST_F(Leak, OutputsReplacingOwnedValuesAndFailedCallsGivingThemBack) {
  LengthsFunction held;
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  {
    OutputWorkload work(object, &held);
    ExpectRoundsLeaveNothing(work, "3 calls replacing owned values (one through an in/out pointer) and a failing one per iteration");
  }
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(held.References(), 1);
}

}  // namespace

// ---- memory and string members -----------------------------------------------------------------

const wchar_t kPrivet[] = L"\u043f\u0440\u0438\u0432\u0435\u0442";

// MemWrite, MemRead, StrPtr in place, StrPut and StrGet in code pages given by number, Space, and
// LastError with the system's text; every tenth round StrGet also resolves a code page by its
// name, which reads the registry (a fifth of a millisecond under Wine, hence not every round).
class MemberWorkload {
 public:
  explicit MemberWorkload(IDispatch* object)
      : object_(object),
        hex_(Str(L"0A 1B 2C 3D (comment) 4E ; end")), at_(Ptr(memory_)), five_(I4(5)), one_(I4(1)), zero_(I4(0)),
        text_(Str(kPrivet)), refText_(Ref(&text_)), cp1251_(Str(L"cp1251")), koi8_(Str(L"cp20866")),
        koi8Name_(Str(L"koi8-r")), privet_(Str(kPrivet)),
        at16_(Ptr(memory_ + 16)), sixteen_(I4(16)), ab_(Str(L"ab")),
        memWrite_(object, DispIdOf(object, L"MemWrite"), {&hex_, &at_}),
        memRead_(object, DispIdOf(object, L"MemRead"), {&at_, &five_, &one_, &zero_}),
        strPtr_(object, DispIdOf(object, L"StrPtr"), {&refText_, &cp1251_}),
        strPut_(object, DispIdOf(object, L"StrPut"), {&privet_, &at16_, &koi8_}),
        strGet_(object, DispIdOf(object, L"StrGet"), {&at16_, &koi8_}),
        strGetByName_(object, DispIdOf(object, L"StrGet"), {&at16_, &koi8Name_}),
        space_(object, DispIdOf(object, L"Space"), {&sixteen_, &ab_}),
        lastError_(object, DispIdOf(object, L"LastError"), {&one_}) {
    // A saved last error with a system text: 5, access denied.
    DISPID setter = Registered(object, "FixtureSetLastError", L"SetError", {L"i=u", L"r=u", L"f=l"});
    CallId(object, setter, {I4(5)});
    VARIANT result;
    VariantInit(&result);
    lastError_.Run(&result);
    errorText_ = TextOf(result);
    VariantClear(&result);
  }
  ~MemberWorkload() {
    for (VARIANT* v : {&hex_, &text_, &cp1251_, &koi8_, &koi8Name_, &privet_, &ab_}) VariantClear(v);
  }
  const std::wstring& ErrorText() const { return errorText_; }

  bool Round(int i) {
    bool right = true;
    VARIANT result;
    VariantInit(&result);
    right &= memWrite_.Run(&result) == S_OK && AsAddress(result) == reinterpret_cast<uint64_t>(memory_ + 5);
    VariantClear(&result);
    right &= memRead_.Run(&result) == S_OK && TextOf(result) == L"0A 1B 2C 3D 4E";
    VariantClear(&result);
    right &= strPtr_.Run(&result) == S_OK && AsAddress(result) == reinterpret_cast<uint64_t>(text_.bstrVal);
    VariantClear(&result);
    memcpy(text_.bstrVal, kPrivet, sizeof kPrivet);  // StrPtr converted the text in place
    right &= strPut_.Run(&result) == S_OK && AsAddress(result) == reinterpret_cast<uint64_t>(memory_ + 16 + 7);
    VariantClear(&result);
    right &= strGet_.Run(&result) == S_OK && TextOf(result) == kPrivet;
    VariantClear(&result);
    if (i % 10 == 0) {
      right &= strGetByName_.Run(&result) == S_OK && TextOf(result) == kPrivet;
      VariantClear(&result);
    }
    right &= space_.Run(&result) == S_OK && TextOf(result) == std::wstring(16, L'a');
    VariantClear(&result);
    right &= lastError_.Run(&result) == S_OK && TextOf(result) == errorText_;
    VariantClear(&result);
    return right;
  }

 private:
  static uint64_t AsAddress(const VARIANT& value) {
    switch (value.vt) {
      case VT_I4: return static_cast<uint64_t>(static_cast<int64_t>(value.lVal));
      case VT_I8: return static_cast<uint64_t>(value.llVal);
      case VT_UI8: return value.ullVal;
      case VT_R8: return static_cast<uint64_t>(value.dblVal);
      default: return ~0ull;
    }
  }
  IDispatch* object_;
  uint8_t memory_[64] = {};
  VARIANT hex_, at_, five_, one_, zero_, text_, refText_, cp1251_, koi8_, koi8Name_, privet_, at16_, sixteen_, ab_;
  PreparedCall memWrite_, memRead_, strPtr_, strPut_, strGet_, strGetByName_, space_, lastError_;
  std::wstring errorText_;
};

TEST_F(Leak, MemoryAndStringMembers) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  {
    MemberWorkload work(object);
    EXPECT_FALSE(work.ErrorText().empty());
    ExpectRoundsLeaveNothing(work, "7 member calls per iteration");
  }
  EXPECT_EQ(object->Release(), 0u);
}

// ---- objects -----------------------------------------------------------------------------------

// One object's life: two registrations of a library's exports and one refused, one of an address, named code, two
// callbacks of one script function, a call of each, and the final release.
class ObjectWorkload {
 public:
  ObjectWorkload(const std::wstring& library, RecordingFunction* function) {
    byName_ = {Str((library + L":Func").c_str()), Str(L"Func"), Str(L"r=l")};
    byOrdinal_ = {Str((library + L":12").c_str()), Str(L"Twelve"), Str(L"r=l")};
    refused_ = {Str((library + L":Func").c_str()), Str(L"Refused"), Str(L"i=x")};
    address_ = {Ptr(FixtureAddress("FixtureAdd4")), Str(L"Add"), Str(L"i=llll"), Str(L"r=l")};
    code_ = {Str(L"48 31 C0 C3"), Str(L"Zero"), Str(L"r=l")};
    VARIANT script;
    VariantInit(&script);
    script.vt = VT_UNKNOWN;
    script.punkVal = function;
    callback_ = {script, Str(L"i=l"), Str(L"r=l")};
    numbers_ = {I4(1), I4(2), I4(3), I4(4)};
    GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory_));
  }
  ~ObjectWorkload() {
    ClearAll(byName_);
    ClearAll(byOrdinal_);
    ClearAll(refused_);
    ClearAll(address_);
    ClearAll(code_);
    for (size_t i = 1; i < callback_.size(); ++i) VariantClear(&callback_[i]);
    if (factory_ != nullptr) factory_->Release();
  }

  // chunk receives the start of the executable region that held the object's code.
  bool Life(int i, const void** chunk) {
    IDispatch* object = nullptr;
    if (factory_ == nullptr ||
        factory_->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)) != S_OK) {
      return false;
    }
    // The refused signature is read after the library was loaded: that reference must come back too.
    bool right = CallId(object, 15, byName_).hr == S_OK && CallId(object, 15, byOrdinal_).hr == S_OK &&
                 CallId(object, 15, refused_).excep.wCode == 1028 && CallId(object, 13, address_).hr == S_OK;
    CallOutcome code = CallId(object, 12, code_);
    CallOutcome first = CallId(object, 14, callback_);
    CallOutcome second = CallId(object, 14, callback_);
    right &= code.hr == S_OK && first.hr == S_OK && second.hr == S_OK;
    if (right) {
      auto thunk = reinterpret_cast<int32_t (WINAPI*)(int32_t)>(static_cast<uintptr_t>(second.Int()));
      right &= thunk(i) == i + 1;
      right &= Result(object, L"Func") == 42 && Result(object, L"Twelve") == 12 && Result(object, L"Zero") == 0;
      right &= CallId(object, DispIdOf(object, L"Add"), numbers_).Int() == 10;
      MEMORY_BASIC_INFORMATION region = {};
      VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(code.Int())), &region, sizeof region);
      *chunk = region.AllocationBase;
    }
    right &= object->Release() == 0;
    return right;
  }

 private:
  static int64_t Result(IDispatch* object, const wchar_t* name) {
    CallOutcome outcome = CallId(object, DispIdOf(object, name));
    return outcome.hr == S_OK ? outcome.Int() : -1;
  }
  IClassFactory* factory_ = nullptr;
  std::vector<VARIANT> byName_, byOrdinal_, refused_, address_, code_, callback_, numbers_;
};

TEST_F(Leak, ObjectsWithRegistrationsCallbacksAndCodeGiveEverythingBack) {
  const std::wstring library = BesideProgram(L"halbgate_fixture_ordinals.dll");
  ASSERT_EQ(GetModuleHandleW(library.c_str()), nullptr) << "something else keeps the library loaded";
  // The test's own reference keeps the library loaded between objects; what the objects take on
  // top of it must all come back.
  HMODULE own = LoadLibraryW(library.c_str());
  ASSERT_NE(own, nullptr);
  RecordingFunction function;
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) + 1); });
  const void* chunk = nullptr;
  {
    ObjectWorkload work(library, &function);
    int wrong = 0;
    for (int i = 0; i < kWarmUp; ++i) wrong += !work.Life(i, &chunk);
    const ProcessFigures before = TakeProcessFigures();
    for (int i = 0; i < kObjectIterations; ++i) wrong += !work.Life(i, &chunk);
    const ProcessFigures after = TakeProcessFigures();
    EXPECT_EQ(wrong, 0) << "objects with a wrong result";
    // Two callbacks an object.
    ExpectNothingLeft(before, after, kObjectIterations, "objects", 2 * kObjectIterations);
  }
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(RegionState(chunk), static_cast<DWORD>(MEM_FREE)) << "the last object's code memory is released";
  FreeLibrary(own);
  EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr) << "every load reference of the objects came back";
  EXPECT_EQ(function.References(), 1) << "every callback's reference on the script function came back";
  // The recording function keeps a copy of every call's arguments: integers, nothing to free.
  EXPECT_EQ(function.Calls().size(), static_cast<size_t>(kWarmUp + kObjectIterations));
}

namespace {

// ---- objects with many members -----------------------------------------------------------------

constexpr int kMembersPerObject = 10000;
constexpr int kManyMemberObjects = 12;

// One object with kMembersPerObject registrations, whose names fill the name index through several
// growths (every 50th name beyond ASCII, every 7th the same name once more), looked up and called,
// then released.
bool ObjectWithManyMembers(int round) {
  IDispatch* object = CreateObject();
  if (object == nullptr) return false;
  const void* add = FixtureAddress("FixtureAdd4");
  bool right = add != nullptr;
  for (int i = 0; i < kMembersPerObject && right; ++i) {
    const int key = i % 7 == 6 ? i - 6 : i;
    const std::wstring name = L"Many" + std::to_wstring(key) + (key % 50 == 0 ? L"\u00e9" : L"");
    right &= RegisterAddress(object, add, name, {L"i=llll", L"r=l"}) != 0;
  }
  const int asked = round * 997 % kMembersPerObject / 7 * 7;
  const DISPID id = DispIdOf(object, (L"MANY" + std::to_wstring(asked) + (asked % 50 == 0 ? L"\u00e9" : L"")).c_str());
  right &= id == 256 + asked + 6;  // the later registration of that name
  right &= CallId(object, id, {I4(1), I4(2), I4(3), I4(round)}).Int() == 6 + round;
  right &= object->Release() == 0;
  return right;
}

TEST_F(Leak, ObjectsWithTenThousandMembersGiveTheirNameIndexBack) {
  int wrong = !ObjectWithManyMembers(0);
  const ProcessFigures before = TakeProcessFigures();
  for (int i = 1; i <= kManyMemberObjects; ++i) wrong += !ObjectWithManyMembers(i);
  const ProcessFigures after = TakeProcessFigures();
  EXPECT_EQ(wrong, 0) << "objects with a wrong result";
  ExpectNothingLeft(before, after, kManyMemberObjects, "objects of 10^4 members");
}

}  // namespace
