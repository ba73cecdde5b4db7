// Register and RegisterAddr as a host drives them: lookup by name and ordinal, member names,
// dispatch identifiers, failures as exceptions, and the library references the records hold.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <thread>
#include "com/com_client.h"

using namespace comtest;

namespace {

// Registers exports of two fixture libraries, or bare addresses, then calls them and checks the
// results, the linked record and whether the library is still loaded. Register builds the argument
// list and returns the outcome; on success its integer is the record's address, which View reads
// while the object is alive. Each test creates and releases its own object, and identifiers start
// at 256 for each. Several tests need the ordinal library to be unloaded when they begin, so a
// reference leaked by one test can make another fail. The constants are the message numbers
// expected in wCode.
constexpr uint16_t kCantLoadLibrary = 1025;
constexpr uint16_t kFunctionNotFound = 1026;
constexpr uint16_t kBadPrefix = 1027;
constexpr uint16_t kBadParameterType = 1028;
constexpr uint16_t kBadReturnType = 1029;
constexpr uint16_t kInvalidArgument = 1037;

// Cuts each wide character down to one byte, which is good enough for ASCII text in failure
// messages but not for comparing names.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const std::wstring& OrdinalLibrary() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::wstring path = BesideProgram(L"halbgate_fixture_ordinals.dll");
  return path;
}
const std::wstring& FixtureLibrary() {
  static const std::wstring path = BesideProgram(L"halbgate_fixture.dll");
  return path;
}

// GetModuleHandleW adds no reference, so asking does not change the load count that the tests are
// measuring.
bool OrdinalLibraryLoaded() { return GetModuleHandleW(OrdinalLibrary().c_str()) != nullptr; }

// A string argument, or Null() for a null pointer.
VARIANT Text(const wchar_t* text) { return text != nullptr ? Str(text) : Null(); }

// Register(library, function, signature...) with function null when absent.
CallOutcome Register(IDispatch* object, const std::wstring& library, const wchar_t* function,
                     std::initializer_list<const wchar_t*> signature = {}, bool withExcepInfo = true) {
  // A null function or signature entry is passed as VT_NULL and still takes its place, so the
  // signature strings always begin at the third argument.
  std::vector<VARIANT> args = {Str(library.c_str()), Text(function)};
  for (const wchar_t* text : signature) args.push_back(Text(text));
  CallOutcome outcome = Call(object, L"Register", args, withExcepInfo);
  ClearAll(args);
  return outcome;
}

// The fields of a registered record, read from the address the registration hands back.
struct RecordView {
  // View only reinterprets an address, so the order and types of these fields must match the
  // record in memory. Four pointers come first, which puts dispId at byte 32 in a 64-bit process
  // and at byte 16 in a 32-bit one.
  const wchar_t* name;
  const void* entry;
  HMODULE module;
  const void* next;
  uint32_t dispId;
  uint8_t flags;
  char returnLetter;
  uint8_t minArgs;
  uint8_t maxArgs;
  // Read these by count, as with the three letters of "i=lWd"; the tests do not rely on a
  // terminator after them.
  char argLetters[8];
};
// Meant for a successful outcome only, and to be read before the object is released, as the tests
// here do.
const RecordView* View(const CallOutcome& outcome) {
  return reinterpret_cast<const RecordView*>(static_cast<uintptr_t>(outcome.Int()));
}

void ExpectException(const CallOutcome& outcome, uint16_t messageId, const wchar_t* text, const char* what) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << what;
  EXPECT_EQ(outcome.excep.wCode, messageId) << what;
  EXPECT_EQ(outcome.Description(), text) << what;
  // The source string is checked for null before it is compared. This assertion leaves only the
  // helper, so the calling test carries on with its next step.
  ASSERT_NE(outcome.excep.bstrSource, nullptr) << what;
  EXPECT_STREQ(outcome.excep.bstrSource, L"Halberdcallgate.2") << what;
}

int64_t CallInt(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args = {}) {
  CallOutcome outcome = Call(object, name, args);
  ClearAll(args);
  EXPECT_EQ(outcome.hr, S_OK) << Narrow(name) << ": " << Narrow(outcome.Description());
  // After a failed call the value is -1, which none of the callers expect, so their own comparison
  // fails as well.
  return outcome.hr == S_OK ? outcome.Int() : -1;
}

TEST(Register, ByNameFindsTheAFormAndKeepsTheAskedName) {
  IDispatch* object = CreateObject();
  // The lookup ends at the export FixtureFooA, but the member is linked under the name that was
  // asked for. Calling it with 5 gives 6, and the name with the A stays unknown to the object.
  CallOutcome outcome = Register(object, FixtureLibrary(), L"FixtureFoo", {L"i=l", L"r=l"});
  ASSERT_EQ(outcome.hr, S_OK) << Narrow(outcome.Description());
  EXPECT_EQ(CallInt(object, L"FixtureFoo", {I4(5)}), 6);
  EXPECT_EQ(DispIdOf(object, L"FixtureFooA"), DISPID_UNKNOWN);
  EXPECT_STREQ(View(outcome)->name, L"FixtureFoo");
  object->Release();
}

TEST(Register, WideOnlyExportIsNotFound) {
  IDispatch* object = CreateObject();
  // By its file name, found beside this program: the description names the DLL as it was written.
  ExpectException(Register(object, L"halbgate_fixture.dll", L"FixtureBar", {L"i=l", L"r=l"}), kFunctionNotFound,
                  L"Function not found: FixtureBar in halbgate_fixture.dll", "FixtureBar");
  CallOutcome bare = Register(object, FixtureLibrary(), L"FixtureBar", {L"i=l"}, false);
  EXPECT_EQ(bare.hr, TYPE_E_DLLFUNCTIONNOTFOUND);
  object->Release();
}

TEST(Register, ByOrdinalInDecimalAndHexadecimal) {
  IDispatch* object = CreateObject();
  // With a number after the colon the export is found by ordinal, and the second argument serves
  // only as the member name. 12 and 0x0C lead to the same export.
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":12", L"Twelve", {L"r=l"}).hr, S_OK);
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":0x0C", L"TwelveHex", {L"r=l"}).hr, S_OK);
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":7", L"Seven", {L"r=l"}).hr, S_OK);  // no name at all
  EXPECT_EQ(CallInt(object, L"Twelve"), 12);
  EXPECT_EQ(CallInt(object, L"TwelveHex"), 12);
  EXPECT_EQ(CallInt(object, L"Seven"), 7);
  object->Release();
}

TEST(Register, FunctionPartAndMemberName) {
  IDispatch* object = CreateObject();
  // The part after the colon decides which export is looked up; the second argument then names the
  // member. That is why Alias can be called while Func is still unknown.
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":Func", L"Alias", {L"r=l"}).hr, S_OK);
  EXPECT_EQ(CallInt(object, L"Alias"), 42);
  EXPECT_EQ(DispIdOf(object, L"Func"), DISPID_UNKNOWN);
  // With a null second argument the function part doubles as the member name.
  CallOutcome unnamed = Register(object, OrdinalLibrary() + L":Func", nullptr, {L"r=l"});
  ASSERT_EQ(unnamed.hr, S_OK) << Narrow(unnamed.Description());
  EXPECT_EQ(CallInt(object, L"Func"), 42);
  // A name that reads as no number; a colon at the end looks up "" and then "A".
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":12abc", nullptr, {L"r=l"}).hr, S_OK);
  EXPECT_EQ(CallInt(object, L"12abc"), 1200);
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":", L"Letter", {L"r=l"}).hr, S_OK);
  // 65 is the character code of "A", the answer of the export reached by the second lookup.
  EXPECT_EQ(CallInt(object, L"Letter"), 65);
  // Without a function part the function argument is looked up.
  ASSERT_EQ(Register(object, OrdinalLibrary(), L"Func", {L"r=l"}).hr, S_OK);
  object->Release();
}

TEST(Register, LeavesTheScriptsLibraryTextAsItWas) {
  IDispatch* object = CreateObject();
  std::wstring library = OrdinalLibrary() + L":Func";
  VARIANT text = Str(library.c_str());
  // Passing the library by reference gives the server access to the script's own string, so
  // splitting it at the colon in place would be visible here.
  VARIANT reference = Ref(&text);
  std::vector<VARIANT> args = {reference, Str(L"Kept"), Str(L"r=l")};
  CallOutcome outcome = Call(object, L"Register", args);
  EXPECT_EQ(outcome.hr, S_OK);
  // The full stored length is compared. A zero written over the colon would leave the length
  // unchanged but still make the two strings differ.
  EXPECT_EQ(std::wstring(text.bstrVal, SysStringLen(text.bstrVal)), library);
  // Entry 0 only refers to text, which is cleared by itself below, so just the other two entries
  // are cleared here.
  VariantClear(&args[1]);
  VariantClear(&args[2]);
  VariantClear(&text);
  object->Release();
}

TEST(Register, RecordCarriesTheSignatureAndTheLibrary) {
  IDispatch* object = CreateObject();
  // Gives an option, three parameter letters and a result letter at once. The option "f=l" shows
  // up as 0x20 in flags, and the upper-case W must keep its case in the record.
  CallOutcome outcome = Register(object, OrdinalLibrary() + L":Func", L"Shape", {L"f=l", L"i=lWd", L"r=u"});
  ASSERT_EQ(outcome.hr, S_OK);
  const RecordView* record = View(outcome);
  EXPECT_STREQ(record->name, L"Shape");
  EXPECT_EQ(record->dispId, 256u);
  EXPECT_EQ(record->flags, 0x20);
  EXPECT_EQ(record->returnLetter, 'u');
  // Without optional parameters the lower and upper limits are equal, here 3 for "lWd".
  EXPECT_EQ(record->minArgs, 3);
  EXPECT_EQ(record->maxArgs, 3);
  EXPECT_EQ(std::string(record->argLetters, 3), "lWd");
  EXPECT_EQ(record->module, GetModuleHandleW(OrdinalLibrary().c_str()));
  EXPECT_EQ(record->entry, reinterpret_cast<const void*>(GetProcAddress(record->module, "Func")));
  object->Release();
}

TEST(Register, WithoutSignatureTakesNoArgumentsAndGivesNoResult) {
  IDispatch* object = CreateObject();
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":Func", L"Bare").hr, S_OK);
  CallOutcome outcome = Call(object, L"Bare");
  EXPECT_EQ(outcome.hr, S_OK);
  // With no "r=" part the routine's return value is dropped and the result stays empty, although
  // Func does return a number.
  EXPECT_EQ(outcome.result.vt, VT_EMPTY);
  std::vector<VARIANT> one = {I4(1)};
  EXPECT_EQ(Call(object, L"Bare", one).hr, DISP_E_BADPARAMCOUNT);
  object->Release();
}

// One failing registration with both of its expected forms: message number and text when an
// exception record is supplied, and the plain HRESULT in bare when it is not. The pointers and the
// signature list are borrowed, so what they refer to must outlive the table.
struct FailureCase {
  const char* title;
  std::wstring library;
  const wchar_t* function;
  std::initializer_list<const wchar_t*> signature;
  uint16_t messageId;
  const wchar_t* text;
  HRESULT bare;
};

TEST(Register, FailuresReachTheHostAsExceptions) {
  // The file name alone finds the fixture beside this program and keeps the descriptions short.
  const std::wstring ordinals = L"halbgate_fixture_ordinals.dll";
  const wchar_t* notFound = L"Function not found: argument 2 of Register";
  const wchar_t* invalid = L"Invalid argument value: argument 1 of Register";
  std::wstring longName(300, L'L');
  std::wstring longSignature = L"i=" + std::wstring(256, L'l');
  // A long name keeps its first 13 and its last 26 units around an ellipsis.
  const std::wstring longShown = std::wstring(13, L'L') + L"\u2026" + std::wstring(26, L'L');
  const std::wstring longNotFound = L"Function not found: " + longShown + L" in " + ordinals;
  const FailureCase cases[] = {
      {"missing library", L"no-such-library.dll", L"Func", {}, kCantLoadLibrary,
       L"Could not find or load the DLL: no-such-library.dll (system error 126: the DLL, or one it needs, was not "
       L"found)", TYPE_E_CANTLOADLIBRARY},
      {"library part missing", L":12", nullptr, {}, kFunctionNotFound, notFound, TYPE_E_DLLFUNCTIONNOTFOUND},
      {"no function at all", ordinals, nullptr, {}, kFunctionNotFound, notFound, TYPE_E_DLLFUNCTIONNOTFOUND},
      {"name not exported", ordinals, L"Nothing", {}, kFunctionNotFound,
       L"Function not found: Nothing in halbgate_fixture_ordinals.dll", TYPE_E_DLLFUNCTIONNOTFOUND},
      {"ordinal not exported", ordinals + L":13", L"X", {}, kFunctionNotFound,
       L"Function not found: ordinal 13 in halbgate_fixture_ordinals.dll", TYPE_E_DLLFUNCTIONNOTFOUND},
      {"300-character name", ordinals, longName.c_str(), {}, kFunctionNotFound, longNotFound.c_str(),
       TYPE_E_DLLFUNCTIONNOTFOUND},
      {"ordinal 0", ordinals + L":0", L"X", {}, kInvalidArgument, invalid, E_INVALIDARG},
      {"ordinal 65536", ordinals + L":65536", L"X", {}, kInvalidArgument, invalid, E_INVALIDARG},
      {"ordinal without a name", ordinals + L":12", nullptr, {}, kInvalidArgument,
       L"Invalid argument value: argument 2 of Register", E_INVALIDARG},
      {"bad prefix", ordinals + L":Func", L"X", {L"R=l"}, kBadPrefix,
       L"Unsupported prefix, or syntax error: 'R' at position 1 of \"R=l\"", E_INVALIDARG},
      {"bad parameter", ordinals + L":Func", L"X", {L"i=l u"}, kBadParameterType,
       L"Unsupported parameter type: ' ' at position 4 of \"i=l u\"", E_INVALIDARG},
      {"empty result", ordinals + L":Func", L"X", {L"i=l", L"r="}, kBadReturnType,
       L"Unsupported return value type: nothing at position 3 of \"r=\"", E_INVALIDARG},
      {"256 parameters", ordinals + L":Func", L"X", {longSignature.c_str()}, kInvalidArgument,
       L"Invalid argument value: argument 3 of Register", E_INVALIDARG},
  };
  IDispatch* object = CreateObject();
  for (const FailureCase& c : cases) {
    ExpectException(Register(object, c.library, c.function, c.signature), c.messageId, c.text, c.title);
    EXPECT_EQ(Register(object, c.library, c.function, c.signature, false).hr, c.bare) << c.title;
    EXPECT_FALSE(OrdinalLibraryLoaded()) << c.title;
  }
  std::vector<VARIANT> nullLibrary = {Null(), Str(L"Func")};
  ExpectException(Call(object, L"Register", nullLibrary), kCantLoadLibrary,
                  L"Could not find or load the DLL: argument 1 of Register", "null library");
  ClearAll(nullLibrary);
  // Nothing was linked: the next registration is still the first.
  CallOutcome first = Register(object, ordinals + L":Func", L"First", {L"r=l"});
  ASSERT_EQ(first.hr, S_OK);
  EXPECT_EQ(DispIdOf(object, L"First"), 256);
  object->Release();
}

TEST(Register, DispatchIdentifiersCountPerObject) {
  IDispatch* object = CreateObject();
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":Func", L"Twice", {L"r=l"}).hr, S_OK);
  EXPECT_EQ(DispIdOf(object, L"Twice"), 256);
  // Names are matched without regard to case, but registering one again adds a second record with
  // identifier 257 instead of replacing the first.
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":12", L"twice", {L"r=l"}).hr, S_OK);
  EXPECT_EQ(DispIdOf(object, L"TWICE"), 257);
  // The newer one answers the name; the older stays reachable by its identifier.
  EXPECT_EQ(CallInt(object, L"Twice"), 12);
  CallOutcome older = CallId(object, 256);
  EXPECT_EQ(older.hr, S_OK);
  EXPECT_EQ(older.Int(), 42);
  IDispatch* second = CreateObject();
  ASSERT_EQ(Register(second, OrdinalLibrary() + L":Func", L"Other", {L"r=l"}).hr, S_OK);
  // The counter belongs to the object: the second one starts at 256 although the first has already
  // reached 257.
  EXPECT_EQ(DispIdOf(second, L"Other"), 256);
  second->Release();
  object->Release();
}

TEST(Register, ARegisteredVersionShadowsTheBuiltInByNameOnly) {
  IDispatch* object = CreateObject();
  ASSERT_EQ(Register(object, OrdinalLibrary() + L":12", L"Version", {L"r=l"}).hr, S_OK);
  // The lookup finds registered members before built-in ones, so the name now leads to 256. The
  // built-in version keeps identifier 1 and still answers when called by it.
  EXPECT_EQ(DispIdOf(object, L"version"), 256);
  EXPECT_EQ(CallInt(object, L"Version"), 12);
  CallOutcome builtin = CallId(object, 1);
  ASSERT_EQ(builtin.hr, S_OK);
  EXPECT_EQ(builtin.Text(), L"2.1.1.0");
  object->Release();
}

TEST(Register, EachRecordHoldsOneLibraryReference) {
  // The counting below means something only if nobody holds the library yet.
  ASSERT_FALSE(OrdinalLibraryLoaded());
  IDispatch* object = CreateObject();
  for (const wchar_t* name : {L"One", L"Two", L"Three"}) {
    ASSERT_EQ(Register(object, OrdinalLibrary() + L":Func", name, {L"r=l"}).hr, S_OK);
  }
  // Our own reference on top of the three: the object must give back exactly three.
  HMODULE own = LoadLibraryW(OrdinalLibrary().c_str());
  ASSERT_NE(own, nullptr);
  // The next two checks enclose the right number. If the object gave back four references, the
  // library would be gone at once; if it gave back two, it would survive FreeLibrary.
  object->Release();
  EXPECT_TRUE(OrdinalLibraryLoaded());
  FreeLibrary(own);
  EXPECT_FALSE(OrdinalLibraryLoaded());
}

TEST(Register, FailedSignatureAfterLoadGivesTheLibraryBack) {
  IDispatch* object = CreateObject();
  HMODULE own = LoadLibraryW(OrdinalLibrary().c_str());
  ASSERT_NE(own, nullptr);
  ExpectException(Register(object, OrdinalLibrary() + L":Func", L"Bad", {L"i=x"}), kBadParameterType,
                  L"Unsupported parameter type: 'x' at position 3 of \"i=x\"", "bad letter");
  FreeLibrary(own);
  EXPECT_FALSE(OrdinalLibraryLoaded());
  EXPECT_EQ(DispIdOf(object, L"Bad"), DISPID_UNKNOWN);
  object->Release();
}

TEST(RegisterAddr, RegistersAnAddressUnderAName) {
  IDispatch* object = CreateObject();
  HMODULE fixture = LoadLibraryW(FixtureLibrary().c_str());
  ASSERT_NE(fixture, nullptr);
  const void* add = reinterpret_cast<const void*>(GetProcAddress(fixture, "FixtureAdd4"));
  ASSERT_NE(add, nullptr);
  // The address takes the place of the library and function, the name follows, and the signature
  // strings come after it as with Register.
  std::vector<VARIANT> args = {Ptr(add), Str(L"Add"), Str(L"i=llll"), Str(L"r=l")};
  CallOutcome outcome = Call(object, L"RegisterAddr", args);
  ClearAll(args);
  ASSERT_EQ(outcome.hr, S_OK) << Narrow(outcome.Description());
  const RecordView* record = View(outcome);
  EXPECT_EQ(record->entry, add);
  // No library is recorded for a bare address, so the caller has to keep the code loaded. That is
  // why the fixture is freed only after the object has been released.
  EXPECT_EQ(record->module, nullptr);
  EXPECT_EQ(record->dispId, 256u);
  EXPECT_EQ(CallInt(object, L"Add", {I4(1), I4(2), I4(3), I4(4)}), 10);
  std::vector<VARIANT> wrong = {I4(1)};
  EXPECT_EQ(Call(object, L"Add", wrong).hr, DISP_E_BADPARAMCOUNT);
  object->Release();
  FreeLibrary(fixture);
}

TEST(RegisterAddr, NullNameAndBadSignatureRegisterNothing) {
  IDispatch* object = CreateObject();
  std::vector<VARIANT> noName = {Ptr(nullptr), Null()};
  ExpectException(Call(object, L"RegisterAddr", noName), kInvalidArgument,
                  L"Invalid argument value: argument 2 of RegisterAddr", "null name");
  std::vector<VARIANT> badSignature = {Ptr(nullptr), Str(L"Zero"), Str(L"i=l"), Str(L" r=l")};
  ExpectException(Call(object, L"RegisterAddr", badSignature), kBadPrefix,
                  L"Unsupported prefix, or syntax error: ' ' at position 1 of \" r=l\"", "leading space");
  ClearAll(badSignature);
  EXPECT_EQ(DispIdOf(object, L"Zero"), DISPID_UNKNOWN);
  // Zero is an address like any other; the record links as the first one.
  std::vector<VARIANT> zero = {Ptr(nullptr), Str(L"Zero")};
  ASSERT_EQ(Call(object, L"RegisterAddr", zero).hr, S_OK);
  ClearAll(zero);
  EXPECT_EQ(DispIdOf(object, L"Zero"), 256);
  object->Release();
}

TEST(RegisterAddr, ConcurrentRegistrationsGetDistinctConsecutiveIdentifiers) {
  IDispatch* object = CreateObject();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<uint32_t> ids[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads share the object but each writes to its own list, so the lists need no lock.
    // They are read only after the join.
    threads.emplace_back([object, t, &ids] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kEach; ++i) {
        // Thread t takes the numbers from t * 50 to t * 50 + 49, so the 200 names are distinct.
        std::vector<VARIANT> args = {Ptr(nullptr), Str((L"Member" + std::to_wstring(t * kEach + i)).c_str())};
        CallOutcome outcome = Call(object, L"RegisterAddr", args);
        ClearAll(args);
        if (outcome.hr == S_OK) ids[t].push_back(View(outcome)->dispId);
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // A failed registration adds nothing to its list, so a short total reveals it before the
  // identifiers are compared.
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // After sorting, the identifiers must run from 256 to 455. A duplicate or a gap, as from an
  // unguarded counter, breaks the sequence.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 256 + i);
  object->Release();
}

}  // namespace
