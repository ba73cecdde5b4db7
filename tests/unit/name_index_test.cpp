// The name index against the walk of the member chain: the same answer for every pair of names,
// in the hosts' different foldings, while the index grows and while another thread registers.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <wchar.h>
#include <string>
#include <vector>
#include "import_patch.h"
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "unit/object_fixture.h"

namespace {

using Compare = int(__cdecl*)(const wchar_t*, const wchar_t*);

// A host whose runtime folds more than Wine's: besides ASCII, Latin-1 and Cyrillic capitals, it
// folds dotted capital I and dotless small i onto i, the Kelvin sign onto k and the long s onto
// s, as some hosts' tables do.
wchar_t HostFold(wchar_t unit) {
  if (unit >= L'A' && unit <= L'Z') return static_cast<wchar_t>(unit + 0x20);
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return static_cast<wchar_t>(unit + 0x20);
  if (unit >= 0x410 && unit <= 0x42F) return static_cast<wchar_t>(unit + 0x20);
  if (unit >= 0x400 && unit <= 0x40F) return static_cast<wchar_t>(unit + 0x50);
  switch (unit) {
    case 0x130: case 0x131: return L'i';
    case 0x212A: return L'k';
    case 0x17F: return L's';
    case 0x178: return 0xFF;
    default: return unit;
  }
}
int __cdecl HostCompare(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    int difference = HostFold(*a) - HostFold(*b);
    if (difference != 0 || *a == 0) return difference;
  }
}

// Where the comparison of a test comes from: the runtime in a locale, or the folding host above
// put in the place of the runtime's _wcsicmp for the server's code.
class Host {
 public:
  enum Kind { kCLocale, kRussianLocale, kFoldingHost };
  explicit Host(Kind kind) : previous_(setlocale(LC_ALL, nullptr)) {
    if (kind == kRussianLocale) setlocale(LC_ALL, "Russian_Russia.1251");
    if (kind == kFoldingHost) patch_ = new ImportPatch("msvcrt.dll", "_wcsicmp", reinterpret_cast<void*>(&HostCompare));
  }
  ~Host() {
    delete patch_;
    setlocale(LC_ALL, previous_.c_str());
  }
  bool ready() const { return patch_ == nullptr || patch_->active(); }
  Compare compare() const { return patch_ != nullptr ? &HostCompare : &_wcsicmp; }

 private:
  std::string previous_;
  ImportPatch* patch_ = nullptr;
};

MemberRecord* NewRecord(const wchar_t* name) {
  auto* record = static_cast<MemberRecord*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, MemberRecordSize(0)));
  if (record != nullptr) record->name = SysAllocString(name);
  return record;
}

DISPID Lookup(BridgeObject* object, const wchar_t* name) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID id = 12345;
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

// The lookup as a plain walk of the chain, newest record first: the first units equal or 0x20
// apart, then the host's full comparison.
DISPID ReferenceWalk(const BridgeObject* object, const wchar_t* name, Compare compare) {
  for (const MemberRecord* record = object->Members(); record != nullptr; record = record->next) {
    uint16_t difference = static_cast<uint16_t>(record->name[0] - name[0]);
    if (difference != 0 && difference != 0x20 && difference != 0xFFE0) continue;
    if (compare(name, record->name) == 0) return static_cast<DISPID>(record->dispId);
  }
  return DISPID_UNKNOWN;
}

std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += unit;
    } else {
      wchar_t code[8];
      swprintf(code, 8, L"\\u%04X", unit);
      out += code;
    }
  }
  return out.size() > 40 ? out.substr(0, 20) + L"...(" + std::to_wstring(text.size()) + L" units)" : out;
}

struct NamePair {
  std::wstring member;  // registered, in this order
  std::wstring asked;   // looked up, as the member itself is
};

const std::vector<NamePair>& Pairs() {
  static const std::vector<NamePair> pairs = {
      {L"Alpha", L"ALPHA"},
      {L"Beta1", L"Beta2"},   // one unit apart
      {L"Beta", L"Betb"},
      {L"Version", L"vERSION"},  // shadows a built-in
      {L"Twice", L"twice"},   // the same name twice
      {L"TWICE", L"tWiCe"},
      {L"Thrice", L"THRICE"},  // and three times
      {L"thrice", L"Thrice"},
      {L"THRICE", L"thricE"},
      {L"@sign", L"`sign"},   // 0x20 apart but no letters
      {L"x[", L"X{"},
      {L"a", L"A"},           // one unit
      {L"b", L"c"},
      {L"", L""},             // the empty name
      {std::wstring(300, L'x'), std::wstring(300, L'X')},
      {std::wstring(299, L'y') + L"a", std::wstring(299, L'Y') + L"b"},
      {L"\x0414om", L"\x0434OM"},        // Cyrillic De, partners 0x20 apart
      {L"\x0401lka", L"\x0451lka"},      // Cyrillic Io, partners 0x50 apart
      {L"\x00e9t\x00e9", L"\x00c9T\x00c9"},  // Latin-1 partners
      {L"a\x00ff", L"A\x0178"},          // y with diaeresis, partners far apart
      {L"\x212A" L"elvin", L"kelvin"},   // Kelvin sign first: the quick test decides
      {L"x\x212A", L"XK"},               // Kelvin sign later: the host decides
      {L"sii", L"SII"},                  // an ASCII name, then one beyond ASCII the host folds onto it
      {L"SI\x0130", L"si\x0131"},
      {L"ki\x0130", L"KI\x0131"},        // beyond ASCII first, then its ASCII partner
      {L"kii", L"KII"},
      {L"stra\x017F" L"e", L"STRASE"},
  };
  return pairs;
}

// Every name of the table, both sides, plus built-ins and names nobody has.
std::vector<std::wstring> AskedNames() {
  std::vector<std::wstring> names = {L"NumGet", L"default", L"REGISTER", L"NoSuchName", L"Alph", L"Alphaa",
                                     L"Versio", L"k", L"\x0130", L"Filler7", L"FILLER4095"};
  for (const NamePair& pair : Pairs()) {
    names.push_back(pair.member);
    names.push_back(pair.asked);
  }
  return names;
}

class NameIndexTest : public testsupport::ObjectFixture<BridgeObject, &CreateBridgeObject> {
 protected:
  uint32_t Add(const std::wstring& name) {
    MemberRecord* record = NewRecord(name.c_str());
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return 0;
    object_->LinkMember(record);
    return record->dispId;
  }
  void ExpectAgreement(Compare compare, const char* when) {
    for (const std::wstring& name : AskedNames()) {
      EXPECT_EQ(Lookup(object_, name.c_str()), ReferenceWalk(object_, name.c_str(), compare))
          << when << ": " << testing::PrintToString(Escaped(name));
    }
  }
};

TEST_F(NameIndexTest, EveryPairAgreesWithTheWalkBeforeAndAfterGrowth) {
  for (Host::Kind kind : {Host::kCLocale, Host::kRussianLocale, Host::kFoldingHost}) {
    SCOPED_TRACE(kind);
    TearDown();
    SetUp();
    Host host(kind);
    ASSERT_TRUE(host.ready());
    for (const NamePair& pair : Pairs()) Add(pair.member);
    ExpectAgreement(host.compare(), "table names");
    const uint32_t before = object_->Names().Capacity();
    for (int i = 0; i < 5000; ++i) {
      wchar_t name[32];
      swprintf(name, 32, i % 2 ? L"Filler%d" : L"FILLER%d\x00e9", i);
      Add(name);
    }
    EXPECT_GE(object_->Names().Capacity(), 8 * before) << "the table grew three times or more";
    ExpectAgreement(host.compare(), "after growth");
    // The table's names once more, now newest again, in the grown table.
    for (const NamePair& pair : Pairs()) Add(pair.asked);
    ExpectAgreement(host.compare(), "registered again");
  }
}

// The folding host is what makes the side list matter: under it these names reach records whose
// names lie beyond ASCII, or the other way round.
TEST_F(NameIndexTest, NamesBeyondAsciiReachWhatTheHostFoldsThemOnto) {
  Host host(Host::kFoldingHost);
  ASSERT_TRUE(host.ready());
  uint32_t sii = Add(L"sii");
  uint32_t dotted = Add(L"SI\x0130");
  uint32_t kelvin = Add(L"x\x212A");
  uint32_t wideFirst = Add(L"ki\x0130");
  uint32_t kii = Add(L"kii");
  struct Row {
    const wchar_t* asked;
    uint32_t id;
  } rows[] = {{L"sii", dotted}, {L"SI\x0131", dotted}, {L"XK", kelvin}, {L"x\x212A", kelvin},
              {L"KII", kii},    {L"KI\x0130", kii},    {L"\x212A" L"ii", 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(Lookup(object_, row.asked), row.id == 0 ? DISPID_UNKNOWN : static_cast<DISPID>(row.id))
        << testing::PrintToString(Escaped(row.asked));
  }
  EXPECT_NE(sii, dotted);
  EXPECT_NE(wideFirst, kii);
}

// HeapAlloc of the index, refused while one registration links its record.
struct RefusedAlloc {
  static LPVOID WINAPI Refuse(HANDLE, DWORD, SIZE_T) { return nullptr; }
  ImportPatch patch{"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&Refuse)};
};

TEST_F(NameIndexTest, AnIndexWithoutMemoryLeavesTheAnswersToTheWalk) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    TearDown();
    SetUp();
    uint32_t first = Add(L"First");
    for (int i = 0; i < 7; ++i) Add(L"Other" + std::to_wstring(i));  // the first table is now half full
    MemberRecord* record = NewRecord(wide ? L"Gr\x00fc\x00df" : L"Grown");
    ASSERT_NE(record, nullptr);
    {
      RefusedAlloc refused;
      ASSERT_TRUE(refused.patch.active());
      object_->LinkMember(record);
    }
    uint32_t later = Add(L"Later");
    EXPECT_EQ(Lookup(object_, wide ? L"GR\x00fc\x00df" : L"GROWN"), static_cast<DISPID>(record->dispId));
    EXPECT_EQ(Lookup(object_, L"first"), static_cast<DISPID>(first));
    EXPECT_EQ(Lookup(object_, L"LATER"), static_cast<DISPID>(later));
    EXPECT_EQ(Lookup(object_, L"NumGet"), 255);
    EXPECT_EQ(Lookup(object_, L"Missing"), DISPID_UNKNOWN);
  }
}

// HeapFree counted while registrations grow the index.
LONG g_frees = 0;
ImportPatch* g_freePatch = nullptr;
BOOL WINAPI CountedFree(HANDLE heap, DWORD flags, LPVOID block) {
  InterlockedIncrement(&g_frees);
  return g_freePatch->original<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>()(heap, flags, block);
}

TEST_F(NameIndexTest, GrowthFreesNothingWhileTheObjectLives) {
  ImportPatch patch("kernel32.dll", "HeapFree", reinterpret_cast<void*>(&CountedFree));
  ASSERT_TRUE(patch.active());
  g_freePatch = &patch;
  std::vector<MemberRecord*> records;
  for (int i = 0; i < 3000; ++i) records.push_back(NewRecord((L"Grow" + std::to_wstring(i)).c_str()));
  g_frees = 0;
  for (MemberRecord* record : records) object_->LinkMember(record);
  EXPECT_EQ(g_frees, 0) << "a table a reader may hold was freed";
  EXPECT_GE(object_->Names().Capacity(), 6000u);
  object_->Release();
  object_ = nullptr;
  // Everything goes at destruction: the records, every table of names (16, 32, ... 8192 slots) and
  // of identifiers (64, 128, ... 4096 slots), and the object.
  const LONG tables = 10;
  const LONG idTables = 7;
  EXPECT_EQ(g_frees, 3000 + tables + idTables + 1);
  g_freePatch = nullptr;
}

// ---- readers against a registering thread ------------------------------------------------------

constexpr int kRegistrations = 10000;
constexpr int kKeys = 4000;       // registration i has key i % kKeys: keys registered two or three times
constexpr int kAskedKeys = 4100;  // keys from kKeys on are never registered
constexpr int kReaders = 8;

// Key k spelled by variant v (0 to 2: lower, upper, mixed); every 40th key holds a unit beyond ASCII.
std::wstring KeyName(int key, int variant) {
  wchar_t name[32];
  swprintf(name, 32, variant == 0 ? L"member%d%ls" : variant == 1 ? L"MEMBER%d%ls" : L"MeMbEr%d%ls", key,
           key % 40 == 0 ? L"\x00e9" : L"");
  return name;
}

struct Race {
  BridgeObject* object;
  std::vector<MemberRecord*> records;
  volatile LONG completed = 0;  // registrations linked so far
  volatile LONG wrong = 0;
  volatile LONG lookups = 0;
  wchar_t firstWrong[128] = {};
};

// Runs kReaders threads of read and one of write on parameter until all have ended, for two
// minutes at most.
void RunReadersAndWriter(LPTHREAD_START_ROUTINE read, LPTHREAD_START_ROUTINE write, void* parameter) {
  HANDLE threads[kReaders + 1];
  for (int i = 0; i < kReaders; ++i) threads[i] = CreateThread(nullptr, 0, read, parameter, 0, nullptr);
  threads[kReaders] = CreateThread(nullptr, 0, write, parameter, 0, nullptr);
  for (HANDLE thread : threads) ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(kReaders + 1, threads, TRUE, 120000), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);
}

// Every 50 registrations the registering thread waits for the readers to make more lookups, so
// that lookups fall between registrations all along, however the threads are scheduled.
DWORD WINAPI Register(void* parameter) {
  Race* race = static_cast<Race*>(parameter);
  for (int i = 0; i < kRegistrations; ++i) {
    if (i % 50 == 0) {
      while (__atomic_load_n(&race->lookups, __ATOMIC_ACQUIRE) < (i / 50 + 1) * 2 * kReaders) SwitchToThread();
    }
    race->object->LinkMember(race->records[i]);
    if (race->records[i]->dispId != static_cast<uint32_t>(256 + i)) InterlockedIncrement(&race->wrong);
    __atomic_store_n(&race->completed, i + 1, __ATOMIC_RELEASE);
  }
  return 0;
}

// Whether id may answer a lookup of key that began with `before` registrations linked and ended
// with `after`: the newest registration linked before it began or any newer one begun before it
// ended; unknown only while no registration of the key was linked.
bool Acceptable(int key, DISPID id, int before, int after) {
  if (key >= kKeys) return id == DISPID_UNKNOWN;
  int newestBefore = -1;
  for (int i = key; i < before; i += kKeys) newestBefore = i;
  if (id == DISPID_UNKNOWN) return newestBefore < 0;
  int registration = id - 256;
  return registration >= 0 && registration % kKeys == key && registration >= newestBefore && registration <= after;
}

DWORD WINAPI Read(void* parameter) {
  Race* race = static_cast<Race*>(parameter);
  uint32_t state = static_cast<uint32_t>(GetCurrentThreadId()) * 2654435761u;
  for (int pass = 0;; ++pass) {
    bool last = __atomic_load_n(&race->completed, __ATOMIC_ACQUIRE) == kRegistrations;
    for (int n = 0; n < 200; ++n) {
      state = state * 1664525u + 1013904223u;
      int key = static_cast<int>((state >> 8) % kAskedKeys);
      std::wstring name = KeyName(key, static_cast<int>(state >> 28) % 3);
      int before = __atomic_load_n(&race->completed, __ATOMIC_ACQUIRE);
      DISPID id = Lookup(race->object, name.c_str());
      int after = __atomic_load_n(&race->completed, __ATOMIC_ACQUIRE);
      // An identifier from the lookup must already be reachable through the chain, whose head has
      // the highest one.
      bool right = Acceptable(key, id, before, after) &&
                   (id == DISPID_UNKNOWN || static_cast<uint32_t>(id) <= race->object->Members()->dispId);
      if (n == 0) right &= Lookup(race->object, L"NumGet") == 255 && Lookup(race->object, L"NoSuch") == DISPID_UNKNOWN;
      if (!right && InterlockedIncrement(&race->wrong) == 1) {
        swprintf(race->firstWrong, 128, L"%ls gave %ld between %d and %d", name.c_str(), static_cast<long>(id),
                 before, after);
      }
      InterlockedIncrement(&race->lookups);
    }
    if (last) return 0;
  }
}

TEST_F(NameIndexTest, ReadersSeeTheOldTheNewOrNothingWhileAnotherThreadRegisters) {
  Race race;
  race.object = object_;
  for (int i = 0; i < kRegistrations; ++i) {
    race.records.push_back(NewRecord(KeyName(i % kKeys, i / kKeys).c_str()));
    ASSERT_NE(race.records.back(), nullptr);
  }
  // The registering thread ends by itself, the readers one pass after it.
  RunReadersAndWriter(&Read, &Register, &race);
  EXPECT_EQ(race.wrong, 0) << testing::PrintToString(std::wstring(race.firstWrong));
  EXPECT_GE(race.lookups, kRegistrations / 50 * 2 * kReaders);
  // Afterwards every key reaches its newest registration.
  for (int key = 0; key < kAskedKeys; key += 7) {
    int newest = -1;
    for (int i = key; i < kRegistrations && key < kKeys; i += kKeys) newest = i;
    EXPECT_EQ(Lookup(object_, KeyName(key, 2).c_str()), newest < 0 ? DISPID_UNKNOWN : 256 + newest) << key;
  }
}

// ---- lookups of absent names while small tables fill ---------------------------------------------

// A lookup of a name nobody registered ends at a free slot, and while a table is small an insert
// often fills just that slot. Each round fills a new object's first table to its half while the
// readers ask names nobody registers, and a built-in, so a reader that answered from the slot as
// it is after the insert, instead of as its probe read it, gives a member it never asked for.
constexpr int kRounds = 1500;
constexpr int kPerRound = 8;
constexpr int kAbsent = 64;

struct Fill {
  std::vector<BridgeObject*> objects;  // one per round, released after the threads end
  volatile LONG round = -1;            // the object being filled
  volatile LONG finished = 0;
  volatile LONG wrong = 0;
  wchar_t firstWrong[128] = {};
};

std::wstring AbsentName(int n) { return L"absent" + std::to_wstring(n); }
// Names that differ from round to round lay each table out anew.
std::wstring FilledName(int round, int i) { return L"filled" + std::to_wstring(round) + L"_" + std::to_wstring(i); }

// Asks an absent name of the object being filled; false once the rounds are over.
bool AskAbsentName(Fill* fill, const std::wstring* names, unsigned n) {
  if (__atomic_load_n(&fill->finished, __ATOMIC_ACQUIRE) != 0) return false;
  LONG round = __atomic_load_n(&fill->round, __ATOMIC_ACQUIRE);
  if (round < 0) return true;
  // Every eighth name is NumGet's: a built-in answers only when the table gives nothing.
  bool builtin = n % 8 == 0;
  const std::wstring& name = builtin ? names[kAbsent] : names[n % kAbsent];
  DISPID id = Lookup(fill->objects[round], name.c_str());
  if (id != (builtin ? 255 : DISPID_UNKNOWN) && InterlockedIncrement(&fill->wrong) == 1) {
    swprintf(fill->firstWrong, 128, L"%ls gave %ld in round %ld", name.c_str(), static_cast<long>(id),
             static_cast<long>(round));
  }
  return true;
}

struct AbsentNames {
  std::wstring names[kAbsent + 1];  // and last NumGet
  AbsentNames() {
    for (int n = 0; n < kAbsent; ++n) names[n] = AbsentName(n);
    names[kAbsent] = L"numget";
  }
};

DWORD WINAPI FillTables(void* parameter) {
  Fill* fill = static_cast<Fill*>(parameter);
  AbsentNames absent;
  for (int round = 0; round < kRounds; ++round) {
    BridgeObject* object = fill->objects[round];
    __atomic_store_n(&fill->round, round, __ATOMIC_RELEASE);
    for (int i = 0; i < kPerRound; ++i) {
      // Lookups of its own between inserts keep the inserts spread over the readers' lookups,
      // without waiting on threads that two cores may not run at once.
      for (unsigned n = 0; n < 16; ++n) AskAbsentName(fill, absent.names, n * 7 + i);
      object->LinkMember(NewRecord(FilledName(round, i).c_str()));
    }
  }
  __atomic_store_n(&fill->finished, 1, __ATOMIC_RELEASE);
  return 0;
}

DWORD WINAPI AskAbsentNames(void* parameter) {
  Fill* fill = static_cast<Fill*>(parameter);
  AbsentNames absent;
  for (unsigned n = GetCurrentThreadId(); AskAbsentName(fill, absent.names, n); ++n) {
  }
  return 0;
}

TEST(NameIndexRace, AnAbsentNameStaysUnknownWhileItsFreeSlotIsFilled) {
  Fill fill;
  for (int round = 0; round < kRounds; ++round) {
    fill.objects.push_back(CreateBridgeObject());
    ASSERT_NE(fill.objects.back(), nullptr);
  }
  // The filling thread ends by itself, the readers at their next lookup.
  RunReadersAndWriter(&AskAbsentNames, &FillTables, &fill);
  EXPECT_EQ(fill.wrong, 0) << testing::PrintToString(std::wstring(fill.firstWrong));
  // The rounds did fill tables: each object now knows its names, and still none of the absent.
  for (int round = 0; round < kRounds; ++round) {
    BridgeObject* object = fill.objects[round];
    EXPECT_EQ(Lookup(object, FilledName(round, kPerRound - 1).c_str()), 256 + kPerRound - 1);
    EXPECT_EQ(Lookup(object, AbsentName(0).c_str()), DISPID_UNKNOWN);
    object->Release();
  }
}

}  // namespace
