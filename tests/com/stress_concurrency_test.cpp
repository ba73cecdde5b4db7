// One object under load from many threads at once: registrations racing for the member chain,
// the callback list and the code store; calls with strings and outputs while the chain grows;
// callbacks entered on eight threads together, run one at a time.
#include <gtest/gtest.h>
#include <objbase.h>
#include <stdio.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "com/callback_support.h"
#include "com/com_client.h"
#include "com/recording_function.h"
#include "com/stress_support.h"

using namespace comtest;
using namespace stresstest;

namespace {

using Lookup = RecordingFunction::Lookup;

// Cuts each unit down to a char, so it serves only for labels and failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// "B8 xx xx xx xx C3": mov eax, value; ret.
std::wstring ReturnConstantCode(uint32_t value) {
  wchar_t text[32];
  // The operand is stored low byte first: 100001 is 0x000186A1 and gives "B8 A1 86 01 00 C3".
  swprintf(text, 32, L"B8 %02X %02X %02X %02X C3", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
           value >> 24);
  return text;
}

// The registered records of the object, newest first, as its chain links them; end receives the
// first record that is not a registered one (the head of the built-ins).
std::vector<const RecordView*> RegisteredChain(IDispatch* object, size_t limit, const RecordView** end) {
  std::vector<const RecordView*> chain;
  const RecordView* record = ViewObject(object)->members;
  // Identifiers up to 255 belong to the built-ins. The size test lets one record more than the
  // limit through, so a circular chain ends the walk and still shows as a wrong count. The walk
  // takes no lock, so it has to wait until no thread is registering.
  while (record != nullptr && record->dispId > 255 && chain.size() <= limit) {
    chain.push_back(record);
    record = record->next;
  }
  *end = record;
  return chain;
}

// Every registered record linked once, with identifiers count + 255 down to 256 and no gap.
void ExpectCompleteChain(IDispatch* object, size_t count) {
  const RecordView* end = nullptr;
  std::vector<const RecordView*> chain = RegisteredChain(object, count, &end);
  // A fatal failure here returns before end is dereferenced, but only from this helper; the
  // calling test goes on.
  ASSERT_EQ(chain.size(), count) << "records lost or linked twice";
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->dispId, 255u);
  EXPECT_STREQ(end->name, L"NumGet");
  size_t misnumbered = 0;
  // The newest record comes first: with 1440 records, index 0 must hold 1695 and index 1439 must
  // hold 256.
  for (size_t k = 0; k < chain.size(); ++k) misnumbered += chain[k]->dispId != 255 + count - k;
  EXPECT_EQ(misnumbered, 0u) << "identifiers along the chain are not 255 + " << count << " down to 256";
}

// A range of bytes from start up to, but not including, start + size; what names it in a failure
// message.
struct Block {
  uintptr_t start;
  size_t size;
  std::string what;
};

// Sorted by address, each block ends before the next begins.
void ExpectDisjoint(std::vector<Block> blocks) {
  // Sorting makes neighbours enough: if a block reaches into any later one, it also reaches into
  // the one directly after it.
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
  size_t overlaps = 0;
  std::string first;
  for (size_t k = 1; k < blocks.size(); ++k) {
    // Blocks that merely touch are allowed. Each overlap is counted, but only the first is
    // described.
    if (blocks[k - 1].start + blocks[k - 1].size > blocks[k].start) {
      if (overlaps++ == 0) first = blocks[k - 1].what + " runs into " + blocks[k].what;
    }
  }
  EXPECT_EQ(overlaps, 0u) << first;
}

// ---- eight threads registering -----------------------------------------------------------------

struct Registered {
  // What one thread got back. Each thread fills its own instance, so no lock is needed, and the
  // checks run after the threads are done.
  std::vector<uint64_t> records;                          // Register and RegisterAddr results
  std::vector<std::pair<std::wstring, uint64_t>> code;    // RegisterCode: member name, block
  // Runs parallel to code: index k in both belongs to the same block.
  std::vector<uint32_t> codeValues;                       // what each block returns
  std::vector<std::pair<uint64_t, int>> thunks;           // RegisterCallback: thunk, parameter count
};

constexpr int kRegisterThreads = 8;
// Eight threads with 60 rounds make 480 rounds. Each adds three members and one callback, so 1440
// records and 480 callbacks in total.
constexpr int kRegisterRounds = 60;

// Registers one function by name, one by address, one code block and one callback. The thread and
// round numbers make every member name unique, so a record can later be traced to its
// registration. Failures are noted and the round goes on.
void RegisterRound(IDispatch* object, int t, int i, RecordingFunction* function, Registered* made, Faults* faults) {
  // Initialised once even when several threads arrive together, as the language guarantees for a
  // local static.
  static const std::wstring fixtureAdd4 = BesideProgram(L"halbgate_fixture.dll") + L":FixtureAdd4";
  const std::wstring tag = std::to_wstring(t) + L"_" + std::to_wstring(i);

  std::vector<VARIANT> byName = {Str(fixtureAdd4.c_str()), Str((L"R" + tag).c_str()), Str(L"i=llll"), Str(L"r=l")};
  CallOutcome named = Call(object, L"Register", byName);
  // The strings were allocated for this call, so they are freed as soon as it returns.
  ClearAll(byName);
  if (named.hr == S_OK) made->records.push_back(static_cast<uint64_t>(named.Int()));
  else faults->Note("Register R" + Narrow(tag) + " failed");

  uint64_t record = RegisterAddress(object, FixtureAddress("FixtureAdd4"), L"A" + tag, {L"i=llll", L"r=l"});
  if (record != 0) made->records.push_back(record);
  else faults->Note("RegisterAddr A" + Narrow(tag) + " failed");

  // Unique for each thread and round, since rounds stay below 100000: thread 3, round 7 gives
  // 300007. A block that holds another's bytes therefore returns a wrong number.
  const uint32_t value = static_cast<uint32_t>(t * 100000 + i);
  std::vector<VARIANT> code = {Str(ReturnConstantCode(value).c_str()), Str((L"C" + tag).c_str()), Str(L"r=l")};
  CallOutcome block = Call(object, L"RegisterCode", code);
  ClearAll(code);
  if (block.hr == S_OK) {
    made->code.emplace_back(L"C" + tag, static_cast<uint64_t>(block.Int()));
    made->codeValues.push_back(value);
  } else {
    faults->Note("RegisterCode C" + Narrow(tag) + " failed");
  }

  // Runs from 0 to 5, so callback records of six different lengths lie next to each other in the
  // code store.
  const int parameters = i % 6;
  std::wstring letters = L"i=" + std::wstring(parameters, L'l');
  // cdecl where that matters (x86): every thunk is called with five arguments, whatever its count.
  CallOutcome thunk = parameters == 0 ? RegisterCallbackCall(object, function, L"r=h", L"f=c")
                                      : RegisterCallbackCall(object, function, letters.c_str(), L"r=h", L"f=c");
  if (thunk.hr == S_OK) made->thunks.emplace_back(static_cast<uint64_t>(thunk.Int()), parameters);
  else faults->Note("RegisterCallback " + Narrow(tag) + " failed");
}

TEST(StressConcurrency, EightThreadsRegisteringOnOneObjectLinkEveryRecordOnce) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  const void* add4 = FixtureAddress("FixtureAdd4");
  HMODULE fixture = GetModuleHandleW(BesideProgram(L"halbgate_fixture.dll").c_str());
  ASSERT_NE(fixture, nullptr);
  RecordingFunction functions[kRegisterThreads];
  for (RecordingFunction& function : functions) {
    function.Compute([](const std::vector<VARIANT>& args) {
      int64_t sum = 0;
      for (const VARIANT& arg : args) sum = sum * 10 + AsInt64(arg);
      return I8(sum);
    });
  }
  Registered made[kRegisterThreads];
  Faults faults;
  RunTogether(kRegisterThreads, [&](int t) {
    for (int i = 0; i < kRegisterRounds; ++i) RegisterRound(object, t, i, &functions[t], &made[t], &faults);
  });
  ASSERT_EQ(faults.Count(), 0) << faults.First();

  // The member chain: every record once, identifiers without gap or duplicate.
  const size_t recordCount = kRegisterThreads * kRegisterRounds * 3;
  ExpectCompleteChain(object, recordCount);
  const RecordView* end = nullptr;
  std::vector<const RecordView*> chain = RegisteredChain(object, recordCount, &end);
  std::set<uint64_t> linked;
  std::map<std::wstring, const RecordView*> byName;
  for (const RecordView* record : chain) {
    linked.insert(reinterpret_cast<uint64_t>(record));
    byName[record->name] = record;
  }
  EXPECT_EQ(byName.size(), recordCount) << "every member name once";
  size_t unlinked = 0, misresolved = 0, wrongFields = 0;
  for (const Registered& list : made) {
    for (uint64_t record : list.records) unlinked += linked.count(record) == 0;
  }
  for (const RecordView* record : chain) {
    misresolved += DispIdOf(object, record->name) != static_cast<DISPID>(record->dispId);
    const wchar_t kind = record->name[0];
    const bool callsAdd4 = kind == L'R' || kind == L'A';
    wrongFields += record->returnLetter != 'l' || record->flags != 0;
    if (callsAdd4) {
      wrongFields += record->entry != add4 || record->maxArgs != 4 || record->minArgs != 4 ||
                     std::string(record->argLetters, 4) != "llll";
      wrongFields += record->module != (kind == L'R' ? fixture : nullptr);
    } else {
      wrongFields += record->maxArgs != 0 || record->module != nullptr;
    }
  }
  EXPECT_EQ(unlinked, 0u) << "returned records missing from the chain";
  EXPECT_EQ(misresolved, 0u) << "names that GetIDsOfNames does not resolve to their own record";
  EXPECT_EQ(wrongFields, 0u) << "records whose fields are not those of their registration";

  // Code blocks and callback records: each in bytes of its own, with its contents intact.
  std::vector<Block> blocks;
  std::set<uint64_t> callbackRecords;
  size_t wrongCode = 0, wrongCallbacks = 0;
  for (int t = 0; t < kRegisterThreads; ++t) {
    for (size_t k = 0; k < made[t].code.size(); ++k) {
      const auto& [name, address] = made[t].code[k];
      blocks.push_back({static_cast<uintptr_t>(address), 6, "code " + Narrow(name)});
      auto found = byName.find(name);
      wrongCode += found == byName.end() || found->second->entry != reinterpret_cast<const void*>(address);
      CallOutcome run = Call(object, name.c_str());
      wrongCode += run.hr != S_OK || static_cast<uint32_t>(AsInt64(run.result)) != made[t].codeValues[k];
    }
    for (const auto& [thunk, parameters] : made[t].thunks) {
      const uint8_t* record = RecordOfThunk(thunk);
      callbackRecords.insert(reinterpret_cast<uint64_t>(record));
      blocks.push_back({reinterpret_cast<uintptr_t>(record), kCallbackFixedBytes + parameters,
                        "callback record of thread " + std::to_string(t)});
      blocks.push_back({static_cast<uintptr_t>(thunk), kRecord64 ? 54u : 15u, "thunk of thread " + std::to_string(t)});
      wrongCallbacks += CallbackFunction(record) != &functions[t] || record[kCallbackResultOffset] != 'h' || record[kCallbackResultOffset + 1] != parameters ||
                        std::string(reinterpret_cast<const char*>(record + kCallbackFixedBytes), parameters) !=
                            std::string(parameters, 'l') ||
                        CallbackThunk(record) != thunk;
      // Each thunk reaches its own record: the function sees exactly its parameters.
      auto call = reinterpret_cast<intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)>(thunk);
      const int64_t expected[] = {0, 1, 12, 123, 1234, 12345};
      wrongCallbacks += call(1, 2, 3, 4, 5) != expected[parameters];
    }
  }
  ExpectDisjoint(blocks);
  EXPECT_EQ(wrongCode, 0u) << "code blocks not holding, or not running, their own bytes";
  EXPECT_EQ(wrongCallbacks, 0u) << "callback records not holding their own function, letters and thunk";

  // The callback list: every record once.
  std::set<uint64_t> listed;
  size_t steps = 0;
  for (const uint8_t* record = ViewObject(object)->callbacks; record != nullptr && steps <= callbackRecords.size();
       record = CallbackNext(record), ++steps) {
    listed.insert(reinterpret_cast<uint64_t>(record));
  }
  EXPECT_EQ(listed, callbackRecords);
  // Destruction walks the same list: one that lost records or runs in a circle is not walked.
  ASSERT_EQ(steps, callbackRecords.size()) << "callback records lost or listed twice; the object is left alive";

  for (RecordingFunction& function : functions) EXPECT_EQ(function.References(), 1 + kRegisterRounds);
  EXPECT_EQ(object->Release(), 0u);
  for (RecordingFunction& function : functions) EXPECT_EQ(function.References(), 1);
}

// The link step is a few instructions between long conversions: only many registrations that
// do little else, called by identifier (no lookup along the growing chain), make two threads
// meet inside it often enough that an unguarded link loses records.
constexpr int kBurstEach = 4000;

TEST(StressConcurrency, RegistrationBurstsOnEightThreadsLoseNoRecord) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RecordingFunction function;
  Faults faults;
  std::vector<uint64_t> thunks[kRegisterThreads];
  RunTogether(kRegisterThreads, [&](int t) {
    VARIANT name = Str((L"B" + std::to_wstring(t)).c_str());
    std::vector<VARIANT> args = {Ptr(nullptr), name};
    for (int i = 0; i < kBurstEach; ++i) {
      if (i % 2 == 0) {
        if (CallId(object, 13, args).hr != S_OK) faults.Note("RegisterAddr failed");
        continue;
      }
      CallOutcome thunk = RegisterCallbackCall(object, &function);
      if (thunk.hr == S_OK) thunks[t].push_back(static_cast<uint64_t>(thunk.Int()));
      else faults.Note("RegisterCallback failed");
    }
    VariantClear(&name);
  });
  ASSERT_EQ(faults.Count(), 0) << faults.First();
  ExpectCompleteChain(object, kRegisterThreads * kBurstEach / 2);
  std::vector<Block> blocks;
  for (const auto& list : thunks) {
    for (uint64_t thunk : list) {
      blocks.push_back({reinterpret_cast<uintptr_t>(RecordOfThunk(thunk)), kCallbackFixedBytes, "a callback record"});
      blocks.push_back({static_cast<uintptr_t>(thunk), kRecord64 ? 54u : 15u, "a thunk"});
    }
  }
  ExpectDisjoint(blocks);
  const size_t callbacks = kRegisterThreads * kBurstEach / 2;
  size_t listed = 0;
  for (const uint8_t* record = ViewObject(object)->callbacks; record != nullptr && listed <= callbacks;
       record = CallbackNext(record)) {
    ++listed;
  }
  // Destruction walks the same list: one that lost records or runs in a circle is not walked.
  ASSERT_EQ(listed, callbacks) << "callback records lost or listed twice; the object is left alive";
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(function.References(), 1);
}

// ---- eight callers while a ninth registers -----------------------------------------------------

struct CallerTexts {
  // The texts differ from thread to thread, so a conversion buffer shared between calls would show
  // as a wrong digest or echo. Most contain a character outside ASCII, so the code page
  // conversions have real work to do.
  std::wstring wide, ansi, oem, other, echo;
  std::string ansiBytes, oemBytes, otherBytes;
  explicit CallerTexts(int t) {
    const std::wstring n = std::to_wstring(t);
    wide = L"wide \u00e9\u4e2d " + n;
    ansi = L"ansi \u00e9 " + n;
    oem = L"oem \u00e9 " + n;
    other = L"other " + n;
    echo = L"echo " + n + L" \u00e9";
    // The expected bytes are computed once, outside the timed loop, with the same code page that
    // the matching parameter is checked against.
    ansiBytes = CodePageBytes(ansi, CP_ACP);
    oemBytes = CodePageBytes(oem, CP_OEMCP);
    otherBytes = CodePageBytes(other, CP_ACP);
  }
};

constexpr int kCallers = 8;
constexpr int kCallsEach = 1000;
// Enough to keep the registrar busy for most of the callers' run; every lookup walks the chain.
constexpr int kMostRegistrations = 1200;

// Makes three calls per round and compares each with a value computed here. The argument lists are
// built once and reused; between rounds only the digest's seed and the values that Rewrite changes
// are different.
void CallerLoop(IDispatch* object, int t, Faults* faults) {
  const CallerTexts texts(t);
  std::vector<VARIANT> digest = {Str(texts.wide.c_str()), Str(texts.ansi.c_str()), Str(texts.oem.c_str()),
                                 Str(texts.other.c_str()), I8(0)};
  std::vector<VARIANT> echo = {Str(texts.echo.c_str())};
  const std::wstring wideStart = L"MiXeD " + std::to_wstring(t), ansiStart = L"abcdef" + std::to_wstring(t);
  std::wstring wideSwapped = wideStart;
  for (wchar_t& unit : wideSwapped) {
    // Flipping this bit changes the case of an ASCII letter: M, 0x4D, becomes m, 0x6D.
    if (iswalpha(unit)) unit ^= 0x20;
  }
  const std::wstring ansiReversed(ansiStart.rbegin(), ansiStart.rend());
  // These three are passed by reference and keep their values between rounds, so each Rewrite
  // works on the result of the one before.
  VARIANT wideOut = Str(wideStart.c_str()), ansiOut = Str(ansiStart.c_str()), total = I4(0);
  std::vector<VARIANT> rewrite = {Ref(&wideOut), Ref(&ansiOut), Ref(&total)};
  const int64_t lengths = static_cast<int64_t>(wideStart.size() + ansiStart.size());

  for (int i = 0; i < kCallsEach; ++i) {
    // The thread number sits above bit 40, where the round's share cannot reach, so no two threads
    // use the same seed.
    const int64_t seed = (static_cast<int64_t>(t) << 40) + i * 7919;
    // Only the number is replaced; the variant keeps the type it was given by I8.
    digest[4].llVal = seed;
    CallOutcome sum = Call(object, L"Digest", digest);
    if (sum.hr != S_OK || AsInt64(sum.result) != ExpectedDigest(texts.wide, texts.ansiBytes, texts.oemBytes,
                                                                  texts.otherBytes, seed)) {
      faults->Note("Digest on thread " + std::to_string(t) + " call " + std::to_string(i));
    }
    CallOutcome rewritten = Call(object, L"Rewrite", rewrite);
    // Rounds count from 0: after round 0 one call has been made and the texts are changed, after
    // round 1 they are back to the start.
    const bool odd = i % 2 == 0;  // after an odd number of calls the texts are rewritten
    if (rewritten.hr != S_OK ||
        AsInt64(rewritten.result) != static_cast<int64_t>(wideStart.size() * 1000 + ansiStart.size()) ||
        TextOf(wideOut) != (odd ? wideSwapped : wideStart) || TextOf(ansiOut) != (odd ? ansiReversed : ansiStart) ||
        AsInt64(total) != lengths * (i + 1)) {
      faults->Note("Rewrite on thread " + std::to_string(t) + " call " + std::to_string(i) + ": " +
                   Narrow(TextOf(wideOut)) + " / " + Narrow(TextOf(ansiOut)));
    }
    CallOutcome echoed = Call(object, L"Echo", echo);
    if (echoed.hr != S_OK || TextOf(echoed.result) != texts.echo) {
      faults->Note("Echo on thread " + std::to_string(t) + " call " + std::to_string(i));
    }
  }
  // The rewrite list holds only references to local variants, so the two strings behind them are
  // cleared one by one instead.
  ClearAll(digest);
  ClearAll(echo);
  VariantClear(&wideOut);
  VariantClear(&ansiOut);
}

TEST(StressConcurrency, EightThreadsCallWithStringsAndOutputsWhileANinthRegisters) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  // The letter of the 64-bit seed depends on the bitness of the build.
  ASSERT_NE(RegisterAddress(object, FixtureAddress("FixtureStressDigest"), L"Digest", {kWide64 ? L"i=wszyh" : L"i=wszym", L"r=l"}), 0u);
  ASSERT_NE(RegisterAddress(object, FixtureAddress("FixtureStressRewrite"), L"Rewrite", {kWide64 ? L"i=WSH" : L"i=WSM", L"r=l"}), 0u);
  ASSERT_NE(RegisterAddress(object, FixtureAddress("FixtureStressEcho"), L"Echo", {L"i=y", L"r=s"}), 0u);
  RecordingFunction sink;
  // Each caller subtracts itself when it has finished; the registrar stops at the next round after
  // the last one.
  std::atomic<int> callersLeft{kCallers};
  // Only the registrar's thread changes these, and they are read after RunTogether has returned,
  // so they need not be atomic.
  int members = 0, callbacks = 0, blocks = 0;
  Faults faults;
  // Indices 0 to 7 are callers, index 8 is the registrar.
  RunTogether(kCallers + 1, [&](int t) {
    if (t < kCallers) {
      CallerLoop(object, t, &faults);
      callersLeft.fetch_sub(1);
      return;
    }
    // The registrar: the chain grows under the callers' name lookups for as long as they call.
    for (int k = 0; callersLeft.load() > 0 && k < kMostRegistrations; ++k) {
      const std::wstring name = L"Extra" + std::to_wstring(k);
      bool done = false;
      if (k % 3 == 0) {
        done = RegisterAddress(object, FixtureAddress("FixtureAdd4"), name, {L"i=llll", L"r=l"}) != 0;
        members += done;
      } else if (k % 3 == 1) {
        // These members make the chain longer but are not called.
        std::vector<VARIANT> code = {Str(L"48 31 C0 C3"), Str(name.c_str()), Str(L"r=l")};
        done = Call(object, L"RegisterCode", code).hr == S_OK;
        ClearAll(code);
        members += done;
      } else {
        // Without a name the block is stored but no member is added, so this branch leaves the
        // member count alone.
        std::vector<VARIANT> code = {Str(L"C3")};
        done = Call(object, L"RegisterCode", code).hr == S_OK && RegisterCallbackCall(object, &sink, L"i=l", L"r=l").hr == S_OK;
        ClearAll(code);
        blocks += done;
        callbacks += done;
      }
      if (!done) faults.Note("registration " + std::to_string(k) + " failed");
    }
  });
  // Not fatal, so that the chain and the reference counts are still checked when a call went
  // wrong.
  EXPECT_EQ(faults.Count(), 0) << faults.First();
  // The three functions and what the registrar added, each linked once.
  ExpectCompleteChain(object, 3 + members);
  EXPECT_GT(members, 0) << "the registrar ran while the callers called";
  EXPECT_EQ(sink.References(), 1 + callbacks);
  printf("[ figures  ] %d calls on %d threads while a ninth registered %d members, %d callbacks, %d code blocks\n",
         kCallers * kCallsEach * 3, kCallers, members, callbacks, blocks);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(sink.References(), 1);
}

// ---- callbacks from eight threads --------------------------------------------------------------

constexpr int kCallbackThreads = 8;
// With eight threads this makes 2400 callbacks, half of them through each of the two functions.
constexpr int kCallbackCalls = 300;

std::wstring CallbackText(int t, int i) { return L"thread " + std::to_wstring(t) + L" call " + std::to_wstring(i); }
// A fraction with 1024 below the line is exact in binary, so the received value can be compared
// with != and no tolerance.
double CallbackReal(int t, int i) { return t + i / 1024.0; }
// Packs thread, call and text length into separate decimal places: thread 2, call 5 has a text of
// 15 characters and gives 2000005015. A result returned to the wrong call is therefore noticed.
int64_t CallbackAnswer(int t, int i) { return t * 1000000000LL + i * 1000LL + static_cast<int64_t>(CallbackText(t, i).size()); }

TEST(StressConcurrency, CallbacksEnteredFromEightThreadsAtOnceArriveWithTheirOwnArgumentsOneAtATime) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RecordingFunction byCall(Lookup::Call), byValue(Lookup::UnknownName);
  // Eight threads enter at once, but the script functions run in the turn of the object's thread:
  // one at a time. A dispatcher that let two in together would have two inside here.
  std::atomic<int> inside{0}, together{0};
  auto compute = [&](const std::vector<VARIANT>& args) {
    const int t = static_cast<int>(AsInt64(args[0]));
    const int i = static_cast<int>(AsInt64(args[3]));
    if (inside.fetch_add(1) != 0) together.fetch_add(1);
    SwitchToThread();
    inside.fetch_sub(1);
    return I8(CallbackAnswer(t, i));
  };
  byCall.Compute(compute);
  byValue.Compute(compute);
  using Thunk = int64_t (WINAPI*)(int32_t, const wchar_t*, double, int64_t);
  const wchar_t* parameters = kWide64 ? L"i=lwdh" : L"i=lwdm";
  const wchar_t* result = kWide64 ? L"r=h" : L"r=m";
  Thunk thunks[2] = {RegisterThunk<Thunk>(object, &byCall, parameters, result),
                     RegisterThunk<Thunk>(object, &byValue, parameters, result)};
  ASSERT_NE(thunks[0], nullptr);
  ASSERT_NE(thunks[1], nullptr);
  DWORD threadIds[kCallbackThreads] = {};
  Faults faults;
  ASSERT_TRUE(WhileInsideNativeCall(object, [&] {
    RunTogether(kCallbackThreads, [&](int t) {
      threadIds[t] = GetCurrentThreadId();
      for (int i = 0; i < kCallbackCalls; ++i) {
        const std::wstring text = CallbackText(t, i);
        if (thunks[t % 2](t, text.c_str(), CallbackReal(t, i), i) != CallbackAnswer(t, i)) {
          faults.Note("thread " + std::to_string(t) + " call " + std::to_string(i) + " got another result");
        }
      }
    });
  }));
  EXPECT_EQ(faults.Count(), 0) << faults.First();
  EXPECT_EQ(together.load(), 0) << "script functions of one object ran on two threads at once";

  std::set<std::pair<int, int>> seen;
  size_t wrong = 0;
  for (RecordingFunction* function : {&byCall, &byValue}) {
    for (const RecordingFunction::Received& call : function->Calls()) {
      if (call.args.size() != 4) {
        ++wrong;
        continue;
      }
      const int t = static_cast<int>(AsInt64(call.args[0]));
      const int i = static_cast<int>(AsInt64(call.args[3]));
      const bool rightFunction = (t % 2 == 0) == (function == &byCall);
      wrong += t < 0 || t >= kCallbackThreads || !rightFunction || !seen.insert({t, i}).second ||
               TextOf(call.args[1]) != CallbackText(t, i) || V_VT(&call.args[2]) != VT_R8 ||
               V_R8(&call.args[2]) != CallbackReal(t, i) || call.threadId != threadIds[t] ||
               call.selfFirst != (function == &byCall);
    }
  }
  EXPECT_EQ(wrong, 0u) << "calls that arrived with another thread's arguments, twice, or on another thread";
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCallbackThreads * kCallbackCalls)) << "every call arrives";
  EXPECT_EQ(byCall.Lookups() + byValue.Lookups(), kCallbackThreads * kCallbackCalls)
      << "the name is looked up anew on every callback";
  EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
