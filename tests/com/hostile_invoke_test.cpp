// Every built-in member called through Invoke with random argument counts and random VARIANTs:
// every VARTYPE 0 to 23 by value and by reference, real SAFEARRAYs, null, empty and odd strings,
// huge and negative numbers, NaN and infinities, null result and EXCEPINFO pointers, unknown
// members and interfaces. Addresses are the caller's business, so every address the driver hands
// over lies inside memory it owns with room for the widest access (or is 0 where 0 is allowed),
// MemFree gets only its own MemAlloc blocks, ObjGet and RegisterCallback only its own objects, and
// nothing registered is ever called. What must hold for every call: no crash, no hang, every
// failure one the member may report (with its message text and the HRESULT that goes with it),
// and nothing written to the result, the EXCEPINFO or memory by a call that failed.
//
// Fixed seed by default; HALBGATE_FUZZ_SEED and HALBGATE_FUZZ_CALLS choose another run.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <atomic>
#include <map>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/hostile_members.h"
#include "com/hostile_plans.h"
#include "com/hostile_values.h"
#include "unit/seeded_random.h"

using namespace comtest;
using namespace hostile;

namespace {

constexpr uint64_t kDefaultSeed = 0x4861726453656564ull;
constexpr uint64_t kDefaultCalls = 200000;
// With the default 200000 calls the object is replaced 48 times, at calls 4096, 8192 and so on up
// to 196608, so 49 objects share one run.
constexpr uint32_t kCallsPerObject = 4096;
constexpr uint8_t kGuardByte = 0xC5;

// ---------------------------------------------------------------------------------------------
// The driver.

class HostileDriver {
 public:
  // liveBlocks_ and gen_ are declared before planner_ and so already exist when it is given them.
  // Filling data draws from the same generator that later picks the calls, so a change to this
  // loop or to the size of data changes every call a seed replays.
  HostileDriver(uint64_t seed, Arena* arena) : gen_(seed, arena), planner_(gen_, liveBlocks_), arena_(arena) {
    memset(arena_->front, kGuardByte, sizeof arena_->front);
    memset(arena_->back, kGuardByte, sizeof arena_->back);
    memset(arena_->zeros, 0, sizeof arena_->zeros);
    for (uint8_t& byte : arena_->data) byte = static_cast<uint8_t>(gen_.rng().Next());
    object_ = CreateObject();
  }
  // The blocks go first because FreeLiveBlocks frees them by calling through object_, which has to
  // be alive for that.
  ~HostileDriver() {
    FreeLiveBlocks();
    if (object_ != nullptr) object_->Release();
  }

  // Stops early once 25 failures are reported, so that one broken member does not flood the log. A
  // single call can report several, so the total may end slightly above 25.
  void Run(uint64_t calls) {
    for (uint64_t i = 0; i < calls && failures_ < 25; ++i) {
      index_ = i;
      // The test for 0 keeps the object made by the constructor from being replaced before its
      // first call.
      if (i != 0 && i % kCallsPerObject == 0) Renew();
      OneCall();
      gen_.store().Clear();
      // Validating the whole heap after each call is left to traced runs, where it names the first
      // call after which damage shows. An ordinary run validates once, at the end of the test.
      if (trace_ && !HeapValidate(GetProcessHeap(), 0, nullptr)) {
        fprintf(stderr, "the process heap is damaged after call %llu\n", static_cast<unsigned long long>(i));
      }
      // Counted only when the call and its checks are through. The watchdog thread reads this
      // number and takes a standstill for a hang, hence the atomic.
      progress_.fetch_add(1);
    }
  }
  uint64_t made() const { return made_; }
  uint64_t failed() const { return failedCalls_; }
  const std::map<std::wstring, std::pair<uint64_t, uint64_t>>& tally() const { return tally_; }
  std::atomic<uint64_t>& progress() { return progress_; }
  uint64_t index() const { return index_; }

 private:
  void Renew() {
    FreeLiveBlocks();
    object_->Release();
    object_ = CreateObject();
  }
  // Calls MemFree (244 in the member table) once for each address still on the list, and each must
  // return S_OK. The list is emptied afterwards, so no address is given to MemFree twice.
  void FreeLiveBlocks() {
    for (uint64_t block : liveBlocks_) {
      std::vector<VARIANT> args = {UI8(block)};
      DISPPARAMS params = {args.data(), nullptr, 1, 0};
      EXPECT_EQ(object_->Invoke(244, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    }
    liveBlocks_.clear();
  }

  // Prints the arguments in the order a script writes them, as the plan keeps them, not in the
  // reversed order Invoke receives. An example is "call 17 Space(vt=0x0003 bits=0x5)".
  std::string Text(const Plan& plan) const {
    std::string text = "call " + std::to_string(index_) + " " + testsupport::EscapedText(Members()[plan.member].name) + "(";
    for (size_t i = 0; i < plan.args.size(); ++i) text += (i ? ", " : "") + Describe(plan.args[i]);
    return text + ")";
  }
  void Report(const Plan& plan, const std::string& what) {
    ++failures_;
    ADD_FAILURE() << Text(plan) << ": " << what;
  }

  // Fills every byte, padding included, instead of using VariantInit, so that even a call that
  // merely sets the result to VT_EMPTY is noticed. The type then reads 0xA5A5, which is no usable
  // VARIANT, so a result still in this state must not go to VariantClear.
  static void SentinelResult(VARIANT* result) { memset(result, 0xA5, sizeof *result); }
  static bool IsSentinel(const VARIANT* result) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(result);
    for (size_t i = 0; i < sizeof *result; ++i) {
      if (bytes[i] != 0xA5) return false;
    }
    return true;
  }
  // The pointers start as null, so a string that appears later was put there by the call. The
  // value in wCode doubles as the mark by which FreeExcep knows that nothing was filled in.
  static void SentinelExcep(EXCEPINFO* excep) {
    memset(excep, 0, sizeof *excep);
    excep->wCode = 0x7357;
    excep->wReserved = 0x1234;
    excep->dwHelpContext = 0x13572468;
    excep->pvReserved = reinterpret_cast<void*>(0x5150);
    excep->scode = 0x0BADF00D;
  }
  // Covers the members that must keep their values even when a failure delivers a message.
  // ExcepUntouched adds wCode, description and source, the three that such a failure may set.
  static bool ExcepKeptAside(const EXCEPINFO& excep) {
    return excep.wReserved == 0x1234 && excep.bstrHelpFile == nullptr && excep.dwHelpContext == 0x13572468 &&
           excep.pvReserved == reinterpret_cast<void*>(0x5150) && excep.pfnDeferredFillIn == nullptr &&
           excep.scode == 0x0BADF00D;
  }
  static bool ExcepUntouched(const EXCEPINFO& excep) {
    return ExcepKeptAside(excep) && excep.wCode == 0x7357 && excep.bstrDescription == nullptr &&
           excep.bstrSource == nullptr;
  }
  // An unchanged wCode means there are no strings to free. The pointers are cleared after freeing,
  // so a second call does no harm, as SysFreeString accepts null.
  static void FreeExcep(EXCEPINFO* excep) {
    if (excep->wCode == 0x7357) return;
    SysFreeString(excep->bstrDescription);
    SysFreeString(excep->bstrSource);
    excep->bstrDescription = excep->bstrSource = nullptr;
  }
  // Besides judging results, this guards the cleanup: VariantClear is called only on a type listed
  // here, which keeps sentinel bytes away from it.
  static bool ValidResultType(VARTYPE type) {
    switch (type) {
      case VT_EMPTY: case VT_NULL: case VT_I4: case VT_R8: case VT_I8: case VT_UI8: case VT_BSTR:
      case VT_DISPATCH: case VT_UNKNOWN:
        return true;
      default:
        return false;
    }
  }
  bool ResultFits(const Member& member, const VARIANT& result) const {
    const bool number = result.vt == VT_I4 || result.vt == VT_R8 || result.vt == VT_I8 || result.vt == VT_UI8;
    switch (member.result) {
      // Asked only once the result is known to have been written, so a member without a result,
      // such as MemFree, must leave the VARIANT alone; even writing VT_EMPTY is reported.
      case Result::None: return false;
      case Result::Number: return number;
      case Result::Text: return result.vt == VT_BSTR;
      case Result::Object:
        return result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN || result.vt == VT_NULL || result.vt == VT_EMPTY;
      case Result::NumberOrText: return number || result.vt == VT_BSTR;
    }
    return false;
  }
  // Looks at 64 bytes on either side of the writable data, and at the zero block, which calls may
  // read but must leave zero.
  bool GuardsIntact() const {
    for (size_t i = 0; i < 64; ++i) {
      if (arena_->front[i] != kGuardByte || arena_->back[i] != kGuardByte || arena_->zeros[i] != 0) return false;
    }
    return true;
  }

  // Makes one random call and judges it. The planner chooses arguments and expectations, Invoke
  // runs against sentinel outputs, and the outcome then takes one of three paths: missing argument
  // array, failure or success. Each random draw feeds the next, so adding, removing or reordering
  // one changes the whole run for a given seed.
  void OneCall() {
    SeededRandom& rng = gen_.rng();
    ++made_;
    // Calls outside the member table: unknown identifiers and interfaces other than IID_NULL.
    const uint32_t special = rng.Below(1000);
    // Of the values 0 to 999, 0 to 9 choose an unknown identifier (1 %) and 10 to 14 a foreign
    // interface (0.5 %). The rest go to real members.
    if (special < 10) {
      static const DISPID unknown[] = {5, 7, 11, 16, 100, 239, -1, -4, 0x7FFFFFFF, 1000000};
      StrayCall(rng.Pick(unknown), IID_NULL, DISP_E_MEMBERNOTFOUND);
      return;
    }
    if (special < 15) {
      // The identifier may be a real member or not. Either way the interface must be refused, so
      // Invoke has to check riid before it looks at the identifier.
      StrayCall(static_cast<DISPID>(rng.Below(256)), IID_IDispatch, DISP_E_UNKNOWNINTERFACE);
      return;
    }

    const size_t memberIndex = rng.Below(static_cast<uint32_t>(Members().size()));
    const Member& member = Members()[memberIndex];
    const uint32_t count = planner_.ChooseCount(member);
    // MemAlloc must hand back its result each time, since without the address the driver could not
    // free the block.
    bool resultWanted = member.id == 245 || rng.Chance(85);
    const bool excepWanted = rng.Chance(80);
    Plan plan = planner_.Build(memberIndex, count, resultWanted);
    if (trace_) fprintf(stderr, "%s\n", Text(plan).c_str());
    // Invoke expects the last argument first in rgvarg, while the plan holds them in call order.
    std::vector<VARIANT> reversed(plan.args.rbegin(), plan.args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Three calls in a hundred mark the first entry as a named property value. No check below asks
    // about it, so it must not change what is expected of the call.
    if (!reversed.empty() && rng.Chance(3)) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    // A null DISPPARAMS stands for a call without arguments and is judged exactly like an empty
    // one, so a member that needs arguments must refuse the count.
    const bool nullParams = reversed.empty() && rng.Chance(10);
    // Here cArgs still announces arguments but the array pointer is null, which a member must
    // notice before it reads any entry.
    const bool nullArguments = !reversed.empty() && rng.Chance(1);
    if (nullArguments) params.rgvarg = nullptr;
    static const WORD flags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                 DISPATCH_PROPERTYPUT};
    const WORD flag = rng.Pick(flags);

    if (member.id == 246 && !reversed.empty()) {  // VarPtr: the address of the VARIANT it was given
      const VARIANT* given = &reversed[0];
      // One level of reference to a VARIANT is followed, so a script variable passed by reference
      // yields the variable's own address. Any other argument yields the address of its entry in
      // rgvarg. That is known only now that reversed is filled, which is why the check is set here
      // and not by the planner.
      const VARIANT* expected = given->vt == (VT_BYREF | VT_VARIANT) ? given->pvarVal : given;
      plan.checkSuccess = [expected](const VARIANT& result) -> std::string {
        return ResultNumber(result) == reinterpret_cast<uint64_t>(expected) ? "" : "VarPtr gave another address";
      };
    }

    std::vector<uint8_t> before;
    // Only plans that may write to the arena pay for this copy, which is compared after a failure.
    if (plan.writesArena) before.assign(arena_->data, arena_->data + kWritable);
    VARIANT result;
    EXCEPINFO excep;
    SentinelResult(&result);
    SentinelExcep(&excep);
    const HRESULT hr = object_->Invoke(member.id, IID_NULL, 0, flag, nullParams ? nullptr : &params,
                                       resultWanted ? &result : nullptr, excepWanted ? &excep : nullptr, nullptr);
    auto& tally = tally_[member.name];
    (FAILED(hr) ? tally.second : tally.first)++;
    if (FAILED(hr)) ++failedCalls_;

    // Tested whatever the call returned. The patterns are then restored, so one stray write is
    // reported once and not again for each later call.
    if (!GuardsIntact()) {
      Report(plan, "memory beside the driver's buffer was written");
      memset(arena_->front, kGuardByte, 64);
      memset(arena_->back, kGuardByte, 64);
      memset(arena_->zeros, 0, 64);
    }
    // Judged apart from the rest, because the plan's expectations assume that its arguments
    // arrived. A refusal of the count is accepted too, since the chosen count may be wrong as
    // well.
    if (nullArguments) {
      if (hr != E_INVALIDARG && hr != DISP_E_BADPARAMCOUNT) Report(plan, "arguments missing: " + Hex(hr));
      if (SUCCEEDED(hr) && resultWanted && ValidResultType(result.vt)) VariantClear(&result);
      FreeExcep(&excep);
      return;
    }
    // For NumGet, with 1 to 3 arguments, a call with 0 or 4 must give DISP_E_BADPARAMCOUNT,
    // whatever else is wrong with it.
    const bool countValid = count >= member.minArgs && count <= member.maxArgs;
    if (!countValid) {
      if (hr != DISP_E_BADPARAMCOUNT) Report(plan, "wrong count gave " + Hex(hr));
    }

    if (FAILED(hr)) {
      CheckFailure(plan, member, hr, excepWanted, &excep, countValid);
      if (resultWanted && !IsSentinel(&result)) Report(plan, "a failed call wrote its result");
      if (plan.writesArena && memcmp(before.data(), arena_->data, kWritable) != 0) {
        Report(plan, "a failed call changed memory");
      }
      if (excepWanted && hr == DISP_E_EXCEPTION) {
        // The same call without EXCEPINFO returns the HRESULT that goes with the message.
        const uint16_t id = excep.wCode;
        VARIANT again;
        SentinelResult(&again);
        // Repeating the call with the same arguments is meaningful because the first one failed
        // and must have changed nothing. If the message was 1033, for example, this call must
        // return DISP_E_OVERFLOW.
        const HRESULT bare = object_->Invoke(member.id, IID_NULL, 0, flag, nullParams ? nullptr : &params,
                                             resultWanted ? &again : nullptr, nullptr, nullptr);
        if (bare != PairedHresult(id)) {
          Report(plan, "without EXCEPINFO " + Hex(bare) + " instead of " + Hex(PairedHresult(id)) + " for " +
                           std::to_string(id));
        }
        if (resultWanted && !IsSentinel(&again)) Report(plan, "a failed call wrote its result");
        if (SUCCEEDED(bare) && resultWanted && ValidResultType(again.vt)) VariantClear(&again);
      }
      FreeExcep(&excep);
      return;
    }

    if (plan.mustFail) Report(plan, "succeeded with an argument that must be refused");
    // Runs before the checks that may return early, so the plan's follow-up happens even when the
    // result is then found wrong. Without a usable result it receives an Empty.
    if (plan.afterSuccess) plan.afterSuccess(resultWanted && !IsSentinel(&result) ? result : Typed(VT_EMPTY));
    if (excepWanted && !ExcepUntouched(excep)) Report(plan, "a successful call wrote EXCEPINFO");
    FreeExcep(&excep);
    if (!resultWanted) return;
    // Success with an untouched result is right only for members declared with Result::None.
    if (IsSentinel(&result)) {
      if (member.result != Result::None) Report(plan, "succeeded without a result");
      return;
    }
    if (!ValidResultType(result.vt) || !ResultFits(member, result)) {
      Report(plan, "result of an unexpected type: " + Describe(result));
      return;
    }
    if (plan.checkSuccess) {
      const std::string complaint = plan.checkSuccess(result);
      if (!complaint.empty()) Report(plan, complaint);
    }
    if (result.vt == VT_UI8 || result.vt == VT_I8) return;  // VariantClear refuses nothing here, but stays simple
    VariantClear(&result);
  }

  void CheckFailure(const Plan& plan, const Member& member, HRESULT hr, bool excepWanted, EXCEPINFO* excep,
                    bool countValid) {
    if (!countValid) {
      if (excepWanted && !ExcepUntouched(*excep)) Report(plan, "count refusal wrote EXCEPINFO");
      return;
    }
    if (hr == DISP_E_BADPARAMCOUNT) {
      Report(plan, "a valid count was refused");
      return;
    }
    if (hr == DISP_E_EXCEPTION) {
      if (!excepWanted) {
        Report(plan, "DISP_E_EXCEPTION without an EXCEPINFO");
        return;
      }
      const uint16_t id = excep->wCode;
      if (member.messages.count(id) == 0) Report(plan, "message " + std::to_string(id) + " is not one of the member's");
      const std::wstring description = excep->bstrDescription ? excep->bstrDescription : L"";
      if (!IsMessageText(id, description, Members()[plan.member].name, plan.args.size())) Report(plan, "description \"" + testsupport::EscapedText(description) + "\" for " + std::to_string(id));
      if (excep->bstrSource == nullptr || std::wstring(excep->bstrSource) != L"Halberdcallgate.2") {
        Report(plan, "source is not the ProgID");
      }
      if (!ExcepKeptAside(*excep)) Report(plan, "EXCEPINFO members other than wCode, description and source written");
      return;
    }
    if (excepWanted && !ExcepUntouched(*excep)) Report(plan, "a bare failure wrote EXCEPINFO");
    if (member.bare.count(hr) != 0) return;
    if (!excepWanted) {
      for (uint16_t id : member.messages) {
        if (PairedHresult(id) == hr) return;
      }
    }
    Report(plan, "failure " + Hex(hr) + " is not one the member may report");
  }

  // Expects one exact HRESULT and untouched outputs, with 0 to 2 random arguments that must not
  // matter. These calls count in made_ but not in the tally by member.
  void StrayCall(DISPID id, REFIID riid, HRESULT expected) {
    VARIANT result;
    EXCEPINFO excep;
    SentinelResult(&result);
    SentinelExcep(&excep);
    std::vector<VARIANT> args;
    for (uint32_t n = gen_.rng().Below(3); n != 0; --n) args.push_back(gen_.AnyVariant());
    DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    if (trace_) fprintf(stderr, "call %llu to identifier %ld\n", static_cast<unsigned long long>(index_), id);
    const HRESULT hr = object_->Invoke(id, riid, 0, DISPATCH_METHOD, &params, &result, &excep, nullptr);
    if (hr != expected || !IsSentinel(&result) || !ExcepUntouched(excep)) {
      ++failures_;
      ADD_FAILURE() << "call " << index_ << " to identifier " << id << " gave " << Hex(hr) << " or wrote its result";
    }
    FreeExcep(&excep);
  }

  static std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
  }

  // Must stay declared ahead of planner_, whose constructor is given it.
  std::vector<uint64_t> liveBlocks_;
  Generator gen_;
  Planner planner_;
  Arena* arena_;
  IDispatch* object_ = nullptr;
  uint64_t made_ = 0;
  uint64_t failedCalls_ = 0;
  uint64_t index_ = 0;
  int failures_ = 0;
  // HALBGATE_FUZZ_TRACE=1 prints every call before it is made.
  bool trace_ = FuzzSetting("HALBGATE_FUZZ_TRACE", 0) != 0;
  std::map<std::wstring, std::pair<uint64_t, uint64_t>> tally_;
  std::atomic<uint64_t> progress_{0};
};

// Prints where the run was when a fault or a hang ends it, so that the seed and index reproduce it.
HostileDriver* g_driver = nullptr;
uint64_t g_seed = 0;

// Where a fault happened: the module and the offset in it.
std::string FaultPlace(const void* address) {
  // If the address belongs to no module, the name stays "?" and the base null, so the printed
  // offset is the full address.
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(address), &module)) {
    GetModuleFileNameA(module, name, sizeof name);
  }
  char text[MAX_PATH + 40];
  snprintf(text, sizeof text, "%s+0x%llX", name,
           static_cast<unsigned long long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  return text;
}

// A fault that nothing handles ends the run at once, with the seed and the call that caused it,
// instead of waiting for a debugger.
LONG WINAPI LastChance(EXCEPTION_POINTERS* info) {
  fprintf(stderr, "fault 0x%08lX at %s in hostile call %llu (seed 0x%llX)\n",
          static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
          FaultPlace(info->ExceptionRecord->ExceptionAddress).c_str(),
          static_cast<unsigned long long>(g_driver != nullptr ? g_driver->index() : 0),
          static_cast<unsigned long long>(g_seed));
  // TerminateProcess does not flush the C runtime's streams, so the message has to be pushed out
  // first.
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI Watchdog(void* parameter) {
  auto* stop = static_cast<std::atomic<bool>*>(parameter);
  // No real count equals this start value, so the first reading is not taken for a standstill.
  uint64_t seen = ~0ull;
  for (int quiet = 0; !stop->load(); Sleep(500)) {
    const uint64_t now = g_driver != nullptr ? g_driver->progress().load() : 0;
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    // Sixty unchanged readings, 500 ms apart, make the 30 seconds. Any finished call sets the
    // count back to 0.
    if (quiet == 60) {
      fprintf(stderr, "hostile call %llu (seed 0x%llX) has not returned for 30 s\n",
              static_cast<unsigned long long>(g_driver->index()), static_cast<unsigned long long>(g_seed));
      fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }
  return 0;
}

TEST(HostileInvoke, EveryMemberFailsCleanlyOnRandomArguments) {
  g_seed = FuzzSeed(kDefaultSeed);
  const uint64_t calls = FuzzCount(kDefaultCalls);
  Arena* arena = static_cast<Arena*>(VirtualAlloc(nullptr, sizeof(Arena), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(arena, nullptr);
  // Both counts are compared only after the inner block has destroyed the driver, when the object
  // under test has been released and should hold no reference any more.
  const long dispatchBefore = g_dispatchObject.References();
  const long unknownBefore = g_unknownObject.References();
  printf("hostile Invoke: seed 0x%llX, %llu calls (HALBGATE_FUZZ_SEED, HALBGATE_FUZZ_CALLS)\n",
         static_cast<unsigned long long>(g_seed), static_cast<unsigned long long>(calls));
  std::atomic<bool> stop{false};
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(LastChance);
  const ULONGLONG start = GetTickCount64();
  {
    HostileDriver driver(g_seed, arena);
    g_driver = &driver;
    HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, &stop, 0, nullptr);
    driver.Run(calls);
    // The watchdog reads the driver through g_driver, so its thread must have ended before the
    // pointer is cleared and the driver destroyed. It notices stop only after its current sleep,
    // so up to half a second of waiting is included in the elapsed time.
    stop = true;
    WaitForSingleObject(watchdog, INFINITE);
    CloseHandle(watchdog);
    g_driver = nullptr;
    const ULONGLONG elapsed = GetTickCount64() - start;
    printf("hostile Invoke: %llu calls in %llu ms, %llu failed as refused\n",
           static_cast<unsigned long long>(driver.made()), static_cast<unsigned long long>(elapsed),
           static_cast<unsigned long long>(driver.failed()));
    for (const auto& entry : driver.tally()) {
      printf("  %-17s %7llu ok %7llu refused\n", testsupport::EscapedText(entry.first).c_str(),
             static_cast<unsigned long long>(entry.second.first), static_cast<unsigned long long>(entry.second.second));
    }
  }
  // The handler is put back only after the driver is gone, so a fault in its destructor is still
  // reported with the seed.
  SetUnhandledExceptionFilter(previous);
  EXPECT_EQ(g_dispatchObject.References(), dispatchBefore) << "references to the driver's object were kept or lost";
  EXPECT_EQ(g_unknownObject.References(), unknownBefore) << "references to the driver's object were kept or lost";
  EXPECT_FALSE(g_dispatchObject.calledBack()) << "a registered callback was called";
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << "the process heap is damaged";
  VirtualFree(arena, 0, MEM_RELEASE);
}

}  // namespace
