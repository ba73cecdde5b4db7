// Registered functions with output parameters called through Invoke with random signatures and
// random variables in every form a host passes them: references to variables (two levels deep too,
// and one variable several times in a call), by-value entries that the caller clears afterwards,
// and typed references (whose output cells go back in the reference's own type, or fail the call
// when that type cannot hold them). The variables hold strings (empty, null, with an embedded zero, of an odd
// byte length, beyond ASCII, numeric text), numbers, objects, arrays, Empty and Null. Some of the
// native functions write their output cells and rewrite their output strings in place. What must
// hold for every call: a failed call leaves every variable and every by-value entry exactly as it
// was (type, value, a string's memory and length); after any call each object holds exactly one
// reference per variable that holds it; a string is never made longer than it was; and over the
// whole run the process heap keeps nothing. An integer cell as wide as a pointer that held a
// string's, object's or array's pointer handed that value to the native function, which these
// fixtures never free: the test then releases it, as the function's owner of it.
//
// Fixed seed by default; HALBGATE_FUZZ_SEED and HALBGATE_FUZZ_CALLS choose another run.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <wctype.h>
#include <algorithm>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/process_figures.h"
#include "com/stress_support.h"
#include "com/test_dispatch.h"
#include "unit/escaped_text.h"
#include "unit/seeded_random.h"

using namespace comtest;

namespace {

constexpr uint64_t kDefaultSeed = 0x4F75747075747321ull;
constexpr uint64_t kDefaultCalls = 30000;
constexpr int kWarmUpCalls = 2000;
constexpr int kVariables = 4;
constexpr int kObjects = 3;
constexpr int kSignatures = 400;
// What the heap may keep beyond the run's start: see the leak tests (0 under Wine 8 with the
// string cache off); a leak of one block in a hundred calls lies far above it.
constexpr int64_t kHeapSlackBytes = 16 * 1024;

class CountedObject final : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// A variant as it lies in memory, with a string's whole memory: length prefix, text, terminator.
struct Snapshot {
  unsigned char raw[sizeof(VARIANT)];
  std::vector<unsigned char> string;
};

Snapshot SnapshotOf(const VARIANT& variant) {
  Snapshot snapshot;
  memcpy(snapshot.raw, &variant, sizeof variant);
  if (variant.vt == VT_BSTR && variant.bstrVal != nullptr) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(variant.bstrVal) - sizeof(uint32_t);
    snapshot.string.assign(start, start + sizeof(uint32_t) + SysStringByteLen(variant.bstrVal) + sizeof(wchar_t));
  }
  return snapshot;
}

bool Unchanged(const Snapshot& before, const VARIANT& variant) {
  const Snapshot now = SnapshotOf(variant);
  return memcmp(before.raw, now.raw, sizeof now.raw) == 0 && before.string == now.string;
}

// The native functions: one that writes nothing, one that writes its first two output cells, one
// that rewrites two output strings in place and adds to a cell.
enum class Native { Reads, WritesCells, RewritesStrings };

bool IsCellLetter(char letter) {
  return letter >= 'A' && letter <= 'Z' && letter != 'W' && letter != 'S' && letter != 'Z' && letter != 'Y';
}

// The integer cells as wide as a pointer of this build (the test program has the server's bitness).
bool IsPointerWideLetter(char letter) {
  return strchr(sizeof(void*) == 8 ? "PHMQ" : "PHLU", letter) != nullptr;
}

// A text that m and q read as a number (the empty text is 0): in their cell the number replaces
// the string's pointer.
bool IsIntegerText(const wchar_t* text) {
  if (*text == L'-' || *text == L'+') ++text;
  const bool hex = text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  if (hex) text += 2;
  for (; *text != 0; ++text) {
    if (!(iswdigit(*text) || (hex && iswxdigit(*text)))) return false;
  }
  return true;
}

// The text that a string holds after S, Z or Y converted text in place to a code page: the bytes
// of the conversion taken two by two as UTF-16 units.
std::wstring ConvertedInPlace(const std::wstring& text, char letter) {
  const UINT codePage = letter == 'Z' ? CP_OEMCP : CP_ACP;
  std::string bytes((text.size() + 1) * sizeof(wchar_t), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr);
  std::wstring seen;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]) |
                                              static_cast<unsigned char>(bytes[k + 1]) << 8);
    if (unit == 0) break;
    seen += unit;
  }
  return seen;
}

// Whether a pointer-wide cell of letter still holds the pointer of what value owns after its
// conversion: a string's for every such letter but m and q reading a number's text (text: what
// the string holds by then), an object's and an array's always (only p takes an object, as the
// very pointer).
bool CellKeepsPointer(const VARIANT& value, char letter, const std::wstring& text) {
  if (value.vt == VT_DISPATCH || (value.vt & VT_ARRAY) != 0) return true;
  if (value.vt != VT_BSTR) return false;
  return !((letter == 'M' || letter == 'Q') && IsIntegerText(text.c_str()));
}

class OutputDriver {
 public:
  explicit OutputDriver(uint64_t seed) : rng_(seed), object_(CreateObject()) {
    for (int j = 0; j < kVariables; ++j) {
      VariantInit(&variables_[j]);
      VariantInit(&typedTargets_[j]);
      references_[j] = Ref(&variables_[j]);
    }
    if (object_ != nullptr) RegisterSignatures();
  }
  ~OutputDriver() {
    Clear();
    if (object_ != nullptr) object_->Release();
  }

  bool ready() const { return members_.size() > kSignatures / 2; }
  uint64_t made() const { return made_; }
  uint64_t failed() const { return failed_; }
  int faults() const { return faults_; }
  const CountedObject& objectAt(int i) const { return objects_[i]; }

  void Clear() {
    for (int j = 0; j < kVariables; ++j) {
      VariantClear(&variables_[j]);
      VariantClear(&typedTargets_[j]);
    }
  }

  void OneCall() {
    for (VARIANT& variable : variables_) {
      if (rng_.Chance(40)) NewValue(&variable);
    }
    for (VARIANT& target : typedTargets_) {
      if (rng_.Chance(40)) NewValue(&target);
    }
    const Member& member = members_[rng_.Below(static_cast<uint32_t>(members_.size()))];
    std::vector<VARIANT> reversed(member.letters.size());  // rgvarg order: the last argument first
    std::vector<char> byValue(member.letters.size(), 0);
    std::vector<const VARIANT*> holders(member.letters.size(), nullptr);
    for (size_t i = 0; i < reversed.size(); ++i) {
      const char letter = member.letters[reversed.size() - 1 - i];
      // A typed reference whose output cannot go back fails the call after the function ran; a
      // function that rewrites W strings in place then leaves its text there, so it gets none.
      reversed[i] = AnyForm(letter, member.rewritesStrings && IsCellLetter(letter), &byValue[i], &holders[i]);
      if (byValue[i]) holders[i] = &reversed[i];
    }
    std::vector<VARIANT> handedOver = HandedOver(member, holders);

    std::vector<Snapshot> before;
    for (const VARIANT& variable : variables_) before.push_back(SnapshotOf(variable));
    for (const VARIANT& target : typedTargets_) before.push_back(SnapshotOf(target));
    for (const VARIANT& entry : reversed) before.push_back(SnapshotOf(entry));

    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep = {};
    ++made_;
    const HRESULT hr = object_->Invoke(member.id, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                                       rng_.Chance(70) ? &excep : nullptr, nullptr);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    VariantClear(&result);

    size_t index = 0;
    for (const VARIANT* group : {variables_, typedTargets_}) {
      for (int j = 0; j < kVariables; ++j, ++index) CheckVariable(member, hr, before[index], group[j], index);
    }
    for (size_t i = 0; i < reversed.size(); ++i, ++index) {
      if (FAILED(hr) && !Unchanged(before[index], reversed[i])) Report(member, hr, "a by-value entry changed");
    }
    if (FAILED(hr)) ++failed_;
    if (SUCCEEDED(hr)) {
      for (VARIANT& value : handedOver) VariantClear(&value);
    }
    // The caller clears its by-value entries, as script engines do with their temporaries.
    for (size_t i = 0; i < reversed.size(); ++i) {
      if (byValue[i]) VariantClear(&reversed[i]);
    }
    for (const CountedObject& object : objects_) {
      if (object.References() != 1 + Holders(object)) {
        Report(member, hr, "an object holds " + std::to_string(object.References() - 1) + " references for " +
                               std::to_string(Holders(object)) + " variables");
        break;
      }
    }
  }

 private:
  struct Member {
    DISPID id;
    std::string letters;
    bool rewritesStrings;  // a failure after the call leaves what it wrote into W strings
  };

  void RegisterSignatures() {
    static const char kLetters[] = "lLDHPQMUNBCFTSZWYmsdwu";
    for (int i = 0; i < kSignatures; ++i) {
      const Native native = static_cast<Native>(rng_.Below(3));
      // Now and then more than 16 outputs, which fails with 1036 after 16 were converted in place.
      const uint32_t count =
          native == Native::RewritesStrings ? 3 + rng_.Below(3) : 1 + rng_.Below(rng_.Chance(5) ? 18 : 6);
      std::string letters;
      for (uint32_t k = 0; k < count; ++k) letters += kLetters[rng_.Below(sizeof kLetters - 1)];
      const char* function = "FixtureFooA";
      if (native == Native::WritesCells && count >= 2 && IsCellLetter(letters[0]) && IsCellLetter(letters[1])) {
        function = "FixtureWriteOutputs";
      } else if (native == Native::RewritesStrings) {
        // FixtureStressRewrite(wchar_t*, char*, int64_t*): two output strings and a cell.
        letters[0] = rng_.Pick({'W', 'S', 'Z', 'Y'});
        letters[1] = rng_.Pick({'W', 'S', 'Z', 'Y'});
        letters[2] = rng_.Pick({'H', 'L', 'Q', 'D'});
        function = "FixtureStressRewrite";
      }
      const std::wstring name = L"Out" + std::to_wstring(i);
      const std::wstring signature = L"i=" + std::wstring(letters.begin(), letters.end());
      if (stresstest::RegisterAddress(object_, stresstest::FixtureAddress(function), name,
                                      {signature.c_str(), L"r=l"}) == 0) {
        continue;
      }
      members_.push_back({DispIdOf(object_, name.c_str()), letters, native == Native::RewritesStrings});
    }
  }

  // A new value, owned by the variant, after clearing what it held.
  void NewValue(VARIANT* variant) {
    VariantClear(variant);
    static const wchar_t* const kTexts[] = {L"abcd", L"", L"d\u00e9j\u00e0 vu", L"\u4e2d\u6587\u5b57",
                                            L"12", L"0x10", L"a longer text of words"};
    switch (rng_.Below(12)) {
      case 0: case 1: case 2:
        *variant = Str(rng_.Pick(kTexts));
        break;
      case 3:
        variant->vt = VT_BSTR;
        variant->bstrVal = SysAllocStringLen(L"ab\0cd", 5);
        break;
      case 4:
        variant->vt = VT_BSTR;
        variant->bstrVal = SysAllocStringByteLen("abc\0", 5);  // odd length; a zero unit ends its text
        break;
      case 5:
        variant->vt = VT_BSTR;
        variant->bstrVal = nullptr;
        break;
      case 6:
        *variant = I4(rng_.Chance(30) ? 0 : static_cast<int32_t>(rng_.Next()));
        break;
      case 7:
        *variant = R8(rng_.Pick({2.5, 3.0, 0.0}));
        break;
      case 8: {
        CountedObject& object = objects_[rng_.Below(kObjects)];
        object.AddRef();
        *variant = Dispatch(&object);
        break;
      }
      case 9:
        variant->vt = VT_ARRAY | VT_I4;
        variant->parray = SafeArrayCreateVector(VT_I4, 0, 3);
        break;
      case 10:
        *variant = I8(static_cast<int64_t>(rng_.Next()));
        break;
      default:
        variant->vt = rng_.Chance(50) ? VT_EMPTY : VT_NULL;
        break;
    }
  }

  // One argument: mostly a variable by reference, sometimes through a second reference, a
  // by-value copy (byValue: the caller clears it after the call), or a typed reference to a value
  // that nothing else in the call passes. holder: the variable a reference reaches; a typed
  // reference, whose value stays its owner's, has none. A typed reference to a string or an object
  // never meets a cell as wide as a pointer: that cell would be an in/out pointer whose variable
  // takes back, as its string or object, whatever number these fixtures write there.
  VARIANT AnyForm(char letter, bool untyped, char* byValue, const VARIANT** holder) {
    const int j = static_cast<int>(rng_.Below(kVariables));
    const uint32_t form = rng_.Below(10);
    *holder = &variables_[j];
    if (form < 5) return Ref(&variables_[j]);
    if (form < 6) return Ref(&references_[j]);
    VARIANT argument;
    VariantInit(&argument);
    if (form < 8) {
      VariantCopy(&argument, &variables_[j]);
      *byValue = 1;
      return argument;
    }
    VARIANT& target = typedTargets_[j];
    if ((target.vt & VT_ARRAY) != 0) {
      *holder = nullptr;
      argument.vt = VT_BYREF | target.vt;
      argument.pparray = &target.parray;
    } else if (untyped || target.vt == VT_EMPTY || ((target.vt == VT_BSTR || target.vt == VT_DISPATCH) && IsPointerWideLetter(letter))) {
      return Ref(&variables_[j]);
    } else {
      *holder = nullptr;
      argument.vt = VT_BYREF | target.vt;
      argument.byref = &target.llVal;
    }
    return argument;
  }

  // What a successful call will hand to its native function: arguments are converted from the
  // last to the first, and the first output cell to convert a holder sees what it owns (a later
  // one sees the number the first made of it; output strings leave its type as it is, but S, Z and
  // Y convert a string's text in place). When that cell is as wide as a pointer and keeps the
  // value's pointer, the value is the native function's.
  std::vector<VARIANT> HandedOver(const Member& member, const std::vector<const VARIANT*>& holders) const {
    std::vector<VARIANT> handedOver;
    std::vector<const VARIANT*> celled;
    std::vector<std::pair<const VARIANT*, std::wstring>> texts;  // strings as the conversions leave them
    auto textOf = [&texts](const VARIANT* holder) -> std::wstring& {
      for (auto& entry : texts) {
        if (entry.first == holder) return entry.second;
      }
      texts.emplace_back(holder, holder->bstrVal != nullptr ? std::wstring(holder->bstrVal) : std::wstring());
      return texts.back().second;
    };
    for (size_t i = 0; i < holders.size(); ++i) {
      const VARIANT* holder = holders[i];
      const char letter = member.letters[holders.size() - 1 - i];
      if (holder == nullptr || std::find(celled.begin(), celled.end(), holder) != celled.end()) continue;
      if (letter == 'S' || letter == 'Z' || letter == 'Y') {
        if (holder->vt == VT_BSTR && holder->bstrVal != nullptr) textOf(holder) = ConvertedInPlace(textOf(holder), letter);
        continue;
      }
      if (!IsCellLetter(letter)) continue;
      celled.push_back(holder);
      if (IsPointerWideLetter(letter) && CellKeepsPointer(*holder, letter, holder->vt == VT_BSTR ? textOf(holder) : L"")) {
        handedOver.push_back(*holder);
      }
    }
    return handedOver;
  }

  int Holders(const CountedObject& object) const {
    int holders = 0;
    for (const VARIANT* group : {variables_, typedTargets_}) {
      for (int j = 0; j < kVariables; ++j) holders += group[j].vt == VT_DISPATCH && group[j].pdispVal == &object;
    }
    return holders;
  }

  void CheckVariable(const Member& member, HRESULT hr, const Snapshot& before, const VARIANT& now, size_t index) {
    if (FAILED(hr)) {
      if (!Unchanged(before, now)) Report(member, hr, "variable " + std::to_string(index) + " changed");
      return;
    }
    // On success a string that kept its memory holds at most the text it had room for.
    VARIANT was;
    memcpy(&was, before.raw, sizeof was);
    if (was.vt == VT_BSTR && now.vt == VT_BSTR && now.bstrVal == was.bstrVal && now.bstrVal != nullptr &&
        SysStringByteLen(now.bstrVal) > before.string.size() - sizeof(uint32_t) - sizeof(wchar_t)) {
      Report(member, hr, "variable " + std::to_string(index) + " grew");
    }
  }

  void Report(const Member& member, HRESULT hr, const std::string& what) {
    if (++faults_ > 20) return;
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    ADD_FAILURE() << "call " << made_ << " i=" << member.letters << " gave " << code << ": " << what;
  }

  SeededRandom rng_;
  IDispatch* object_;
  CountedObject objects_[kObjects];
  VARIANT variables_[kVariables];
  VARIANT references_[kVariables];    // references to the variables, for two-level chains
  VARIANT typedTargets_[kVariables];  // reached only through typed references
  std::vector<Member> members_;
  uint64_t made_ = 0;
  uint64_t failed_ = 0;
  int faults_ = 0;
};

TEST(HostileOutputs, FailedCallsGiveVariablesBackAndOutputsReleaseWhatTheyReplace) {
  const uint64_t seed = FuzzSeed(kDefaultSeed);
  const uint64_t calls = FuzzCount(kDefaultCalls);
  printf("hostile outputs: seed 0x%llX, %llu calls (HALBGATE_FUZZ_SEED, HALBGATE_FUZZ_CALLS)\n",
         static_cast<unsigned long long>(seed), static_cast<unsigned long long>(calls));
  const bool cacheOff = DisableStringCache();
  OutputDriver driver(seed);
  ASSERT_TRUE(driver.ready()) << "too few signatures registered";
  for (int i = 0; i < kWarmUpCalls; ++i) driver.OneCall();
  driver.Clear();
  const ProcessFigures before = TakeProcessFigures();
  for (uint64_t i = 0; i < calls && driver.faults() < 20; ++i) {
    driver.OneCall();
    if (i % 1024 == 0) ASSERT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << "the heap is damaged";
  }
  driver.Clear();
  const ProcessFigures after = TakeProcessFigures();
  printf("hostile outputs: %llu calls with the warm-up, %llu failed as refused; over the run: %s%s\n",
         static_cast<unsigned long long>(driver.made()), static_cast<unsigned long long>(driver.failed()),
         DescribeChange(before, after).c_str(), cacheOff ? "" : " (string cache on)");
  EXPECT_EQ(driver.faults(), 0);
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ(driver.objectAt(i).References(), 1) << "object " << i;
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr)) << "the heap is damaged";
  EXPECT_LE(static_cast<int64_t>(after.heapBusyBytes) - static_cast<int64_t>(before.heapBusyBytes), kHeapSlackBytes)
      << DescribeChange(before, after);
}

}  // namespace
