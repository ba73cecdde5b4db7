// Faults of native code and of memory members at a script's addresses end the call, never the
// process: each is caught twice in a row, named in message 1039, and the next call works.
#include <gtest/gtest.h>
#include <stdio.h>
#include <functional>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/test_dispatch.h"
#include "fixtures/fixture_records.h"
#include "unit/thread_language.h"

using namespace comtest;

namespace {

constexpr bool kX64 = sizeof(void*) == 8;

std::wstring Hex(uintptr_t value, int digits) {
  wchar_t text[24];
  swprintf(text, 24, L"%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}
std::wstring Address(uintptr_t address) { return L"0x" + Hex(address, sizeof(void*) * 2); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The message 1039 of a call of member ended by exception code, named as the reference names it.
std::wstring Described(DWORD code, const std::wstring& name, const wchar_t* member) {
  return L"Exception 0x" + Hex(code, 8) + L" (" + name + L") in " + member;
}

// HRESULT_FROM_NT, with the error bit for a code that has none (GCC's).
HRESULT Failing(DWORD code) { return static_cast<HRESULT>(code | 0x10000000u | 0x80000000u); }

// Machine code for RegisterCode, for the build's processor.
const wchar_t* const kDivideByZero = L"31 C9 99 F7 F9 C3";  // xor ecx, ecx; cdq; idiv ecx; ret
const wchar_t* const kUndefined = L"0F 0B";                 // ud2
const wchar_t* const kRecurse = L"E8 FB FF FF FF";          // call itself until the stack is gone
// Every non-volatile integer register zeroed, then ud2: the caller's registers must come back.
const wchar_t* const kClobberThenFault = kX64 ? L"31 DB 31 ED 31 F6 31 FF 45 31 E4 45 31 ED 45 31 F6 45 31 FF 0F 0B"
                                              : L"31 DB 31 ED 31 F6 31 FF 0F 0B";
// Unmasks the division-by-zero trap in MXCSR, then divides 1.0 by 0.0.
const wchar_t* const kFloatTrap =
    kX64 ? L"48 83 EC 08 0F AE 1C 24 81 24 24 FF FD FF FF 0F AE 14 24 66 0F 57 C9 B8 01 00 00 00 F2 0F 2A C0 "
           L"F2 0F 5E C1 48 83 C4 08 C3"
         : L"83 EC 04 0F AE 1C 24 81 24 24 FF FD FF FF 0F AE 14 24 66 0F 57 C9 B8 01 00 00 00 F2 0F 2A C0 "
           L"F2 0F 5E C1 83 C4 04 C3";
// Returns MXCSR.
const wchar_t* const kReadMxcsr = kX64 ? L"48 83 EC 08 0F AE 1C 24 8B 04 24 48 83 C4 08 C3"
                                       : L"83 EC 04 0F AE 1C 24 8B 04 24 83 C4 04 C3";
// The control bits of MXCSR (masks, rounding, flush to zero, denormals are zero), not its flags.
constexpr int64_t kMxcsrControl = 0xFFC0;

class NativeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = CreateObject();
    ASSERT_NE(object_, nullptr);
    ASSERT_EQ(Run(L"Register", {Str(L"kernel32.dll"), Str(L"GetCurrentProcessId"), Str(L"r=u")}).hr, S_OK);
  }
  void TearDown() override {
    if (object_ != nullptr) EXPECT_EQ(object_->Release(), 0u);
  }
  CallOutcome Run(const wchar_t* name, std::vector<VARIANT> args, bool withExcepInfo = true) {
    CallOutcome outcome = Call(object_, name, args, withExcepInfo);
    ClearAll(args);
    return outcome;
  }
  void Code(const wchar_t* hex, const wchar_t* name, const wchar_t* result = L"r=l") {
    CallOutcome outcome = Run(L"RegisterCode", {Str(hex), Str(name), Str(result)});
    ASSERT_EQ(outcome.hr, S_OK) << Narrow(outcome.Description());
  }
  void Fixture(const wchar_t* function, std::initializer_list<const wchar_t*> signature) {
    RegisterFixture(object_, function, function, signature);
  }
  // The call fails twice alike, with and without EXCEPINFO, and a registered call works after it.
  void ExpectCaught(const wchar_t* member, const std::function<std::vector<VARIANT>()>& arguments, DWORD code,
                    const std::wstring& name) {
    SCOPED_TRACE(Narrow(member) + ": " + Narrow(name));
    for (int round = 0; round < 2; ++round) {
      CallOutcome outcome = Run(member, arguments());
      EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << "round " << round;
      EXPECT_EQ(outcome.excep.wCode, 1039) << "round " << round;
      EXPECT_EQ(Narrow(outcome.Description()), Narrow(Described(code, name, member))) << "round " << round;
      EXPECT_EQ(Narrow(outcome.excep.bstrSource != nullptr ? outcome.excep.bstrSource : L""), "Halberdcallgate.2");
    }
    EXPECT_EQ(Run(member, arguments(), false).hr, Failing(code));
    CallOutcome working = Run(L"GetCurrentProcessId", {});
    ASSERT_EQ(working.hr, S_OK);
    EXPECT_EQ(static_cast<DWORD>(working.Int()), GetCurrentProcessId());
  }
  IDispatch* object_ = nullptr;
};

TEST_F(NativeFaults, MemoryMembersAtBadAddressesFailTheCall) {
  const std::wstring null = Address(0), sixteen = Address(16);
  ExpectCaught(L"NumGet", [] { return std::vector<VARIANT>{I4(0)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation reading " + null);
  ExpectCaught(L"NumPut", [] { return std::vector<VARIANT>{I4(5), I4(0)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation writing " + null);
  ExpectCaught(L"NumPut", [] { return std::vector<VARIANT>{I4(5), I4(16), Str(L"h")}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation writing " + sixteen);
  ExpectCaught(L"StrGet", [] { return std::vector<VARIANT>{I4(16), Str(L"utf-8")}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation reading " + sixteen);
  ExpectCaught(L"StrPut", [] { return std::vector<VARIANT>{Str(L"text"), I4(16)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation writing " + sixteen);
  ExpectCaught(L"MemRead", [] { return std::vector<VARIANT>{I4(16), I4(4)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation reading " + sixteen);
  ExpectCaught(L"MemWrite", [] { return std::vector<VARIANT>{Str(L"00 01"), I4(16)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation writing " + sixteen);
  ExpectCaught(L"MemZero", [] { return std::vector<VARIANT>{I4(16), I4(4)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation writing " + sixteen);
  ExpectCaught(L"ObjGet", [] { return std::vector<VARIANT>{I4(16)}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation reading " + sixteen);
}

TEST_F(NativeFaults, CopyIntoAFreedBlockFailsTheCall) {
  // A block this large has memory of its own, which freeing gives back to the system.
  const size_t size = 16 << 20;
  uint8_t* freed = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
  ASSERT_NE(freed, nullptr);
  ASSERT_TRUE(HeapFree(GetProcessHeap(), 0, freed));
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_EQ(VirtualQuery(freed + 4096, &info, sizeof info), sizeof info);
  ASSERT_NE(info.State, static_cast<DWORD>(MEM_COMMIT)) << "the freed block is still mapped";
  uint8_t source[16] = {1, 2, 3};
  ExpectCaught(L"MemCopy", [&] { return std::vector<VARIANT>{Ptr(source), Ptr(freed + 4096), I4(16)}; },
               EXCEPTION_ACCESS_VIOLATION, L"access violation writing " + Address(reinterpret_cast<uintptr_t>(freed) + 4096));
}

TEST_F(NativeFaults, RegisteredCodeAndAddressesFailTheCall) {
  ASSERT_EQ(Run(L"RegisterAddr", {I4(1), Str(L"AtOne"), Str(L"r=l")}).hr, S_OK);
  ExpectCaught(L"AtOne", [] { return std::vector<VARIANT>{}; }, EXCEPTION_ACCESS_VIOLATION,
               L"access violation executing " + Address(1));
  Code(kDivideByZero, L"DivideByZero");
  ExpectCaught(L"DivideByZero", [] { return std::vector<VARIANT>{}; }, EXCEPTION_INT_DIVIDE_BY_ZERO,
               L"integer division by zero");
  Code(kUndefined, L"Undefined");
  ExpectCaught(L"Undefined", [] { return std::vector<VARIANT>{}; }, EXCEPTION_ILLEGAL_INSTRUCTION,
               L"illegal instruction");
  Code(kClobberThenFault, L"ClobberThenFault");
  ExpectCaught(L"ClobberThenFault", [] { return std::vector<VARIANT>{}; }, EXCEPTION_ILLEGAL_INSTRUCTION,
               L"illegal instruction");
}

// The second overflow needs the guard page that the first one used up.
TEST_F(NativeFaults, RecursionUntilTheStackIsGoneFailsTheCallEveryTime) {
  Code(kRecurse, L"Recurse");
  ExpectCaught(L"Recurse", [] { return std::vector<VARIANT>{}; }, EXCEPTION_STACK_OVERFLOW, L"stack overflow");
  ExpectCaught(L"Recurse", [] { return std::vector<VARIANT>{}; }, EXCEPTION_STACK_OVERFLOW, L"stack overflow");
}

TEST_F(NativeFaults, FloatingPointTrapLeavesTheModesAsTheyWere) {
  Code(kReadMxcsr, L"ReadMxcsr", L"r=u");
  Code(kFloatTrap, L"FloatTrap");
  const int64_t before = Run(L"ReadMxcsr", {}).Int();
  // SSE traps reach 32-bit code as "multiple traps", 64-bit code by their kind.
  ExpectCaught(L"FloatTrap", [] { return std::vector<VARIANT>{}; },
               kX64 ? EXCEPTION_FLT_DIVIDE_BY_ZERO : 0xC00002B5,
               kX64 ? L"floating-point division by zero" : L"floating-point fault");
  EXPECT_EQ(Run(L"ReadMxcsr", {}).Int() & kMxcsrControl, before & kMxcsrControl);
}

TEST_F(NativeFaults, ExceptionsRaisedByLibrariesFailTheCall) {
  Fixture(L"FixtureThrowAsMsvc", {L"i=l", L"r=l"});
  ExpectCaught(L"FixtureThrowAsMsvc", [] { return std::vector<VARIANT>{I4(1)}; }, 0xE06D7363, L"C++ exception");
  Fixture(L"FixtureRaise", {L"i=uu", L"r=l"});
  struct Raised {
    DWORD code;
    std::wstring name;
  };
  const Raised raised[] = {
      {EXCEPTION_PRIV_INSTRUCTION, L"privileged instruction"},
      {EXCEPTION_INT_OVERFLOW, L"integer overflow"},
      {EXCEPTION_DATATYPE_MISALIGNMENT, L"misaligned data"},
      {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"array bounds exceeded"},
      {EXCEPTION_FLT_OVERFLOW, L"floating-point overflow"},
      {EXCEPTION_FLT_INVALID_OPERATION, L"floating-point invalid operation"},
      {EXCEPTION_FLT_STACK_CHECK, L"floating-point stack check"},
      // Raised without the two words of an access, an in-page error reads as one at 0.
      {EXCEPTION_IN_PAGE_ERROR, L"in-page error reading " + Address(0)},
  };
  for (const Raised& entry : raised) {
    ExpectCaught(L"FixtureRaise",
                 [&] { return std::vector<VARIANT>{I8(entry.code), I4(EXCEPTION_NONCONTINUABLE)}; }, entry.code,
                 entry.name);
  }
}

TEST_F(NativeFaults, FailedCallsLeaveTheirTemporariesAndOutputsAsEveryFailureDoes) {
  // An output variable converted in place before the fault is the script's again afterwards.
  Code(kUndefined, L"UndefinedWithOutput", L"i=Ls");
  VARIANT variable = Str(L"kept");
  BSTR text = variable.bstrVal;
  std::vector<VARIANT> args = {Ref(&variable), Str(L"a temporary")};
  CallOutcome outcome = Call(object_, L"UndefinedWithOutput", args);
  VariantClear(&args[1]);
  EXPECT_EQ(outcome.excep.wCode, 1039);
  EXPECT_EQ(variable.vt, VT_BSTR);
  EXPECT_EQ(variable.bstrVal, text);
  EXPECT_STREQ(variable.bstrVal, L"kept");
  VariantClear(&variable);
}

TEST(NativeFaultsRussian, TheMessageAndTheNameAreRussian) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  testsupport::ThreadLanguage russian(testsupport::kRussian);
  std::vector<VARIANT> args = {I4(16)};
  CallOutcome outcome = Call(object, L"NumGet", args);
  EXPECT_EQ(outcome.excep.wCode, 1039);
  EXPECT_EQ(outcome.Description(),
            L"Исключение 0xC0000005 (нарушение доступа при чтении " + Address(16) + L") в NumGet");
  object->Release();
}

// The function argument of RegisterCallback is an object, or a number that is an object's address.
TEST(RegisterCallbackTarget, ValuesThatAreNoObjectAreRefusedBeforeTheyAreUsed) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  auto typed = [](VARTYPE type, auto set) {
    VARIANT value;
    VariantInit(&value);
    value.vt = type;
    set(value);
    return value;
  };
  struct Refused {
    const char* label;
    VARIANT value;
    WORD id;
  };
  Refused refused[] = {
      {"boolean", typed(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), 1030},
      {"string", Str(L"abc"), 1030},
      {"date", typed(VT_DATE, [](VARIANT& v) { v.date = 45000.0; }), 1030},
      {"currency", typed(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 50000; }), 1030},
      {"decimal", typed(VT_DECIMAL, [](VARIANT& v) { v.decVal.Lo64 = 5; }), 1030},
      {"error", typed(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }), 1030},
      {"empty", Empty(), 1030},
      {"zero", I4(0), 1037},
      {"null", Null(), 1037},
  };
  for (Refused& entry : refused) {
    std::vector<VARIANT> args = {entry.value, Str(L"r=l")};
    CallOutcome outcome = Call(object, L"RegisterCallback", args);
    ClearAll(args);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << entry.label;
    EXPECT_EQ(outcome.excep.wCode, entry.id) << entry.label;
  }
  // An address that is no object faults on its first use, under the guard.
  std::vector<VARIANT> bad = {I4(16), Str(L"r=l")};
  CallOutcome outcome = Call(object, L"RegisterCallback", bad);
  ClearAll(bad);
  EXPECT_EQ(outcome.excep.wCode, 1039);
  EXPECT_EQ(Narrow(outcome.Description()),
            Narrow(Described(EXCEPTION_ACCESS_VIOLATION, L"access violation reading " + Address(16),
                             L"RegisterCallback")));
  // An object, and the same object by its address, are taken.
  struct Function : TestDispatch {
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      return S_OK;
    }
  } function;
  // Dispatch lends the pointer without a reference of its own.
  for (VARIANT value : {Dispatch(&function), Ptr(static_cast<IDispatch*>(&function))}) {
    std::vector<VARIANT> args = {value, Str(L"r=l")};
    CallOutcome taken = Call(object, L"RegisterCallback", args);
    VariantClear(&args[1]);
    EXPECT_EQ(taken.hr, S_OK) << Narrow(taken.Description());
    EXPECT_NE(taken.Int(), 0);
  }
  EXPECT_EQ(function.References(), 3);  // one held by each callback until the object goes
  object->Release();
  EXPECT_EQ(function.References(), 1);
}

}  // namespace
