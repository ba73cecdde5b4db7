// The native call frame seen from the callee, through IDispatch: where each letter lands, stack
// parameters, variable argument lists, results in both registers, stack walks, and x87/MMX state
// left behind. (Callees that break the stack discipline: stack_pointer_test.)
#include <gtest/gtest.h>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "fixtures/fixture_records.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RegisterFixtureExport;
using fixture::DoubleBits;
using fixture::FloatBits;

namespace {

class CallFrame : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    record_ = fixture::Registers();
    ASSERT_NE(record_, nullptr);
  }
  // Calls FixtureRecordRegisters registered with params; returns after checking the call happened.
  void Record(const wchar_t* params, std::vector<VARIANT> args) {
    std::wstring name = std::wstring(L"Rec_") + params;
    DISPID id = RegisterFixtureExport(object_, "FixtureRecordRegisters", {(std::wstring(L"i=") + params).c_str(),
                                                                          L"r=q"},
                                      name.c_str());
    uint64_t before = record_->calls;
    CallOutcome outcome = CallId(object_, id, args);
    ASSERT_EQ(outcome.hr, S_OK) << calltest::Narrow(outcome.Description());
    ASSERT_EQ(record_->calls, before + 1);
    EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), record_->calls);
    EXPECT_EQ(record_->stackAtCall % 16, 0u) << "stack not 16-byte aligned at the call";
  }
  fixture::RegisterRecord* record_ = nullptr;
};

// A 32-bit argument leaves the upper half of its register or slot undefined in the x64 convention,
// so only the lower half may be compared.
uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }

TEST_F(CallFrame, SixLettersLandInTheirRegistersAndStackSlots) {
  VARIANT text = Str(L"sixth parameter");
  // The position alone picks the place: l in RCX, d in XMM1, p in R8, f in XMM3, then w and q on
  // the stack. Slots are 8 bytes wide and count from RSP, the first four being the home area, so
  // slot 4 lies at 4 * 8 = 32.
  Record(L"ldpfwq", {I4(-5), R8(1.25), UI8(0x1122334455667788ull), R8(-3.5), text, UI8(0xFEDCBA9876543210ull)});
  EXPECT_EQ(Low(record_->rcx), static_cast<uint32_t>(-5));
  EXPECT_EQ(record_->xmm[1], DoubleBits(1.25));
  EXPECT_EQ(record_->r8, 0x1122334455667788ull);
  EXPECT_EQ(Low(record_->xmm[3]), FloatBits(-3.5f));
  EXPECT_EQ(record_->slots[4], reinterpret_cast<uint64_t>(text.bstrVal)) << "w pointer at RSP+32";
  EXPECT_EQ(record_->slots[5], 0xFEDCBA9876543210ull) << "q value at RSP+40";
  // Floating values of the first four positions also travel in the integer register of their
  // position, for callees with a variable argument list.
  EXPECT_EQ(record_->rdx, DoubleBits(1.25));
  EXPECT_EQ(Low(record_->r9), FloatBits(-3.5f));
  VariantClear(&text);
}

TEST_F(CallFrame, DoubleFirstThenIntegerAndIntegerThenFloat) {
  // Integer and floating parameters share one count of positions: the l in second place goes to
  // RDX although RCX carries no integer parameter.
  Record(L"dl", {R8(6.5), I4(9)});
  EXPECT_EQ(record_->xmm[0], DoubleBits(6.5));
  EXPECT_EQ(Low(record_->rdx), 9u);
  Record(L"lf", {I4(3), R8(0.75)});
  EXPECT_EQ(Low(record_->rcx), 3u);
  EXPECT_EQ(Low(record_->xmm[1]), FloatBits(0.75f));
}

TEST_F(CallFrame, OutputFloatingLettersPassCellAddressesInIntegerRegisters) {
  VARIANT real = R8(2.5), single = R8(-1.5);
  Record(L"DF", {Ref(&real), Ref(&single)});
  EXPECT_EQ(record_->rcx, reinterpret_cast<uint64_t>(&real.dblVal));
  // fltVal and dblVal lie at the same address, so the callee gets the caller's own cell. It must
  // end as VT_R8 again, and -1.5 survives the way through float because float holds it exactly.
  EXPECT_EQ(record_->rdx, reinterpret_cast<uint64_t>(&single.fltVal));
  // The callee wrote nothing: the cells hand back what went in.
  EXPECT_EQ(real.vt, VT_R8);
  EXPECT_EQ(real.dblVal, 2.5);
  EXPECT_EQ(single.vt, VT_R8);
  EXPECT_EQ(single.dblVal, -1.5);
}

TEST_F(CallFrame, NoParametersFiveAndAnOddSeven) {
  Record(L"", {});
  std::vector<VARIANT> five;
  // Every argument has a different value, so a shifted or swapped parameter shows at once: k = 3
  // puts 103 in R9, k = 4 puts 104 in slot 4.
  for (int k = 0; k < 5; ++k) five.push_back(I4(100 + k));
  Record(L"lllll", five);
  EXPECT_EQ(Low(record_->rcx), 100u);
  EXPECT_EQ(Low(record_->r9), 103u);
  EXPECT_EQ(Low(record_->slots[4]), 104u) << "fifth parameter directly above the home area";
  std::vector<VARIANT> seven;
  for (int k = 0; k < 7; ++k) seven.push_back(I4(200 + k));
  // Four home slots and three stack parameters make 56 bytes, which is no multiple of 16, so the
  // alignment check in Record tests the padding here.
  Record(L"lllllll", seven);
  for (int k = 4; k < 7; ++k) EXPECT_EQ(Low(record_->slots[k]), 200u + k) << "slot " << k;
}

TEST_F(CallFrame, EverySlotReachesTheCalleeUpToTheLargestCount) {
  // Counts around the frame sizes the dispatcher may choose between, and the largest record.
  for (int total : {1, 2, 4, 5, 15, 16, 17, 18, 33, 100, 255}) {
    std::wstring letters = L"i=" + std::wstring(total, L'l');
    std::wstring name = L"Weighted" + std::to_wstring(total);
    DISPID id = RegisterFixtureExport(object_, "FixtureWeightedSum", {letters.c_str(), L"r=h"}, name.c_str());
    // The first argument tells the callee how many follow, which is total - 1 and therefore 0 for
    // a single parameter.
    std::vector<VARIANT> args = {I4(total - 1)};
    int64_t expected = 0;
    for (int k = 1; k < total; ++k) {
      args.push_back(I4(1000 + 7 * k));
      // Weighting by position makes a swap change the sum, which a plain total would hide. For
      // total = 4 it is 1 * 1007 + 2 * 1014 + 3 * 1021 = 6098.
      expected += static_cast<int64_t>(k) * (1000 + 7 * k);
    }
    CallOutcome outcome = CallId(object_, id, args);
    ASSERT_EQ(outcome.hr, S_OK) << total;
    EXPECT_EQ(outcome.Int(), expected) << total << " parameters";
  }
}

TEST_F(CallFrame, VariadicCalleeReadsDoublesOfTheFirstPositions) {
  // The count and three doubles fill exactly the four register positions, where a variadic callee
  // takes doubles from the integer registers. 1.5 + 2.25 - 4.125 = -0.375 is exact in binary, so
  // plain equality will do.
  DISPID sum = RegisterFixtureExport(object_, "FixtureVarargsSum", {L"i=lddd", L"r=d"});
  CallOutcome three = CallId(object_, sum, {I4(3), R8(1.5), R8(2.25), R8(-4.125)});
  ASSERT_EQ(three.hr, S_OK);
  EXPECT_EQ(three.result.vt, VT_R8);
  EXPECT_EQ(three.result.dblVal, -0.375);
}

TEST_F(CallFrame, MsvcrtSprintfPrintsDoubles) {
  void* sprintfEntry = reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "sprintf"));
  ASSERT_NE(sprintfEntry, nullptr);
  // The format must arrive as char text, which is what the s letter provides. Of the three doubles
  // two travel in registers, at positions 3 and 4, and the last one on the stack.
  DISPID id = calltest::RegisterAt(object_, sprintfEntry, L"sprintf", {L"i=psddd", L"r=l"});
  char buffer[128] = {};
  VARIANT format = Str(L"%f|%.3f|%.1f");
  CallOutcome outcome = CallId(object_, id, {Ptr(buffer), format, R8(1.5), R8(-2.25), R8(1e10)});
  VariantClear(&format);
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_STREQ(buffer, "1.500000|-2.250|10000000000.0");
  // sprintf returns the count without the terminator: 8 + 1 + 6 + 1 + 13 = 29.
  EXPECT_EQ(outcome.Int(), static_cast<int64_t>(strlen(buffer)));
}

TEST_F(CallFrame, CalleeThatLeavesTheDirectionFlagSetDoesNotCorruptTheResult) {
  DISPID id = RegisterFixtureExport(object_, "FixtureReturnDirectionSet", {L"i=w", L"r=w"});
  std::wstring text(300, L'x');
  // With the direction flag set, string instructions copy backwards. A changing pattern of 300
  // characters reveals shifted or reversed text that a run of equal letters would hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(L'a' + i % 26);
  VARIANT argument = Str(text.c_str());
  CallOutcome outcome = CallId(object_, id, {argument});
  VariantClear(&argument);
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_TRUE(outcome.Text() == text);
}

TEST_F(CallFrame, ResultsComeFromTheRegisterTheLetterNames) {
  DISPID asFloat = RegisterFixtureExport(object_, "FixtureBothResults", {L"r=f"}, L"BothF");
  // The same export is registered twice, and only the result letter differs: f reads XMM0 and l
  // reads the integer register.
  DISPID asInteger = RegisterFixtureExport(object_, "FixtureBothResults", {L"r=l"}, L"BothL");
  CallOutcome f = CallId(object_, asFloat);
  EXPECT_EQ(f.result.vt, VT_R8);
  EXPECT_EQ(f.result.dblVal, 1.5);
  CallOutcome l = CallId(object_, asInteger);
  EXPECT_EQ(l.result.vt, VT_I4);
  EXPECT_EQ(l.result.lVal, 77);

  DISPID subtract = RegisterFixtureExport(object_, "FixtureSubtract", {L"i=dd", L"r=d"});
  // Subtraction depends on the order of its operands, so exchanged arguments would give -4.25.
  EXPECT_EQ(CallId(object_, subtract, {R8(5.5), R8(1.25)}).Double(), 4.25);
  DISPID halve = RegisterFixtureExport(object_, "FixtureHalveFloat", {L"i=f", L"r=f"});
  EXPECT_EQ(CallId(object_, halve, {R8(-7)}).Double(), -3.5);
  DISPID mixed = RegisterFixtureExport(object_, "FixtureMixed", {L"i=ldlf", L"r=d"});
  EXPECT_EQ(CallId(object_, mixed, {I4(3), R8(1.5), I4(-2), R8(0.25)}).Double(), 4.0);
}

// Not inlined, so that its return address is a frame of this program inside the walk.
__attribute__((noinline)) HRESULT CaptureThroughInvoke(IDispatch* object, DISPID id) {
  // The outcome is kept and read after the call, so the call cannot become a tail jump that would
  // remove this frame from the walk.
  CallOutcome outcome = CallId(object, id);
  return outcome.hr;
}

TEST_F(CallFrame, StackWalkFromTheCalleeReachesInvokeAndItsCaller) {
  DISPID id = RegisterFixtureExport(object_, "FixtureCaptureBackTrace", {L"r=l"});
  auto* trace = fixture::Data<fixture::BackTrace>("FixtureBackTraceRecord");
  ASSERT_NE(trace, nullptr);
  // Cleared so that a trace left by an earlier call cannot satisfy the checks below.
  trace->count = 0;
  ASSERT_EQ(CaptureThroughInvoke(object_, id), S_OK);
  // One clean chain: the fixture, then the server's frames (the trampoline and Invoke), then this
  // program. A walk that cannot unwind the trampoline stops there or reads the copied argument
  // area as return addresses.
  ASSERT_GE(trace->count, 4u);
  HMODULE server = ServerModule();
  HMODULE program = GetModuleHandleW(nullptr);
  EXPECT_TRUE(fixture::InModule(fixture::Module(), trace->frames[0]));
  // Frame 0 is the fixture's. The loop stops at the first frame outside the server, so next ends
  // at 1 plus the number of server frames, and 3 means two of them.
  ULONG next = 1;
  while (next < trace->count && fixture::InModule(server, trace->frames[next])) ++next;
  EXPECT_GE(next, 3u) << "fewer than two server frames (trampoline and Invoke)";
  // Must be fatal, since the next check reads frames[next].
  ASSERT_LT(next, trace->count);
  EXPECT_TRUE(fixture::InModule(program, trace->frames[next]))
      << "the frame after the server's is " << trace->frames[next] << ", not in the test program";
}

TEST_F(CallFrame, DirtyX87AndMmxStateIsEmptiedAndDoublesStillConvert) {
  struct Case {
    const char* function;
    double argument;
    double expected;
  } cases[] = {{"FixtureDirtyX87", 3.25, 6.5}, {"FixtureDirtyMmx", 3.25, 4.25}};
  // Volatile because the fixture module changes the value during a call in which the compiler sees
  // no access to it.
  auto* leftTagWord = fixture::Data<volatile uint32_t>("FixtureLeftTagWord");
  ASSERT_NE(leftTagWord, nullptr);
  DISPID subtract = RegisterFixtureExport(object_, "FixtureSubtract", {L"i=dd", L"r=d"});
  for (const Case& c : cases) {
    DISPID id = RegisterFixtureExport(object_, c.function, {L"i=d", L"r=d"});
    *leftTagWord = 0xFFFF;
    CallOutcome outcome = CallId(object_, id, {R8(c.argument)});
    // Read straight after the call, before other code can touch the x87 unit. The tag word holds
    // two bits for each of the eight registers, and 0xFFFF marks them all as empty.
    uint16_t tagWord = fixture::X87TagWord();
    EXPECT_NE(*leftTagWord, 0xFFFFu) << c.function << " did not dirty the x87 unit";
    EXPECT_EQ(tagWord, 0xFFFF) << c.function << ": x87 registers still in use after Invoke";
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.Double(), c.expected) << c.function;
    // A second call with doubles, to a different export, shows that the state left behind does not
    // spoil later conversions either.
    EXPECT_EQ(CallId(object_, subtract, {R8(0.5), R8(0.25)}).Double(), 0.25) << "after " << c.function;
  }
}

}  // namespace
