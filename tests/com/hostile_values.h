// Values for the hostile-input driver: objects of its own whose references it counts, storage
// that arguments point at, and a generator of random VARIANTs, texts and numbers whose conversion
// the driver knows beforehand.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <math.h>
#include <string.h>
#include <atomic>
#include <deque>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/test_dispatch.h"
#include "unit/seeded_random.h"

namespace hostile {

using namespace comtest;

// Makes the raw material of random calls: VARIANTs, texts, and numbers paired with the outcome
// their conversion must have. One seeded stream drives each draw of a Generator, so a seed and the
// same order of calls repeat the same values. What arguments point at is kept in the generator's
// CallStore, and target addresses are picked inside a borrowed Arena. VARIANTs only borrow these
// pointers and the two global objects without adding references, so they must not be cleared one
// by one, and the store may be emptied only after the call that uses them.
constexpr size_t kWritable = 4096;
// Longest text a string argument gets.
constexpr size_t kMaxTextUnits = 300;

// ---------------------------------------------------------------------------------------------
// Objects of the driver's own, whose references it counts.

class CountedObject : public TestDispatch {
 public:
  explicit CountedObject(bool offersDispatch) : TestDispatch(offersDispatch) {}
  // Accepts any call and leaves the result and exception info untouched. The flag is the only
  // trace, and once set it stays set.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    calledBack_ = true;
    return S_OK;
  }
  bool calledBack() const { return calledBack_; }

 private:
  bool calledBack_ = false;
};

// Arguments name these two objects without AddRef, so any reference the server takes is its own to
// release, and the counts should balance afterwards.
CountedObject g_dispatchObject(true);
CountedObject g_unknownObject(false);

// ---------------------------------------------------------------------------------------------
// Memory the driver owns: the writable bytes sit between guards, followed by zero bytes so that
// every text read from them ends.

struct Arena {
  // A base address up to 64 bytes below data, as used with a positive offset, still points in
  // here.
  uint8_t front[64];
  uint8_t data[kWritable];
  // Long enough to end a text of one-, two- or four-byte units that runs to the end of data.
  uint8_t zeros[64];
  uint8_t back[64];
};

// Storage that one call's arguments point at; everything is freed after the call by the driver.
struct alignas(16) Cell {
  // Sixteen bytes hold a DECIMAL, the largest value moved into a cell.
  uint8_t bytes[16];
};

// Sole owner of what one call's arguments refer to. Pointers it hands out are valid until Clear.
class CallStore {
 public:
  ~CallStore() { Clear(); }
  BSTR Text(const std::wstring& units, bool null) {
    // The length is passed explicitly, so NUL units inside the text survive. A null BSTR is kept
    // apart from an empty one, since both occur as arguments.
    BSTR text = null ? nullptr : SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
    if (text != nullptr) strings_.push_back(text);
    return text;
  }
  Cell* NewCell() {
    // Growing a deque at its end does not move its elements, so cell addresses already placed in
    // arguments stay valid.
    cells_.emplace_back();
    memset(cells_.back().bytes, 0, sizeof(Cell));
    return &cells_.back();
  }
  VARIANT* NewVariant() {
    // Kept in a deque for the same reason: earlier references point at these elements.
    variants_.emplace_back();
    VariantInit(&variants_.back());
    return &variants_.back();
  }
  SAFEARRAY* Array(VARTYPE type, uint32_t count) {
    // A count of 0 gives a valid array without elements, which differs from the null array that a
    // failure returns.
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, count);
    if (array != nullptr) arrays_.push_back(array);
    return array;
  }
  void Clear() {
    // Strings are freed through this list alone. Several VARIANTs can hold the same BSTR after
    // shallow copies, so clearing them would free it more than once.
    for (BSTR text : strings_) SysFreeString(text);
    for (SAFEARRAY* array : arrays_) SafeArrayDestroy(array);
    // Emptying the lists makes a second Clear harmless, such as the one in the destructor.
    strings_.clear();
    arrays_.clear();
    cells_.clear();
    variants_.clear();
  }

 private:
  std::vector<BSTR> strings_;
  std::vector<SAFEARRAY*> arrays_;
  std::deque<Cell> cells_;
  std::deque<VARIANT> variants_;
};

// What the server must make of an encoded number: the value it stands for, a refusal, or either.
enum class Outcome { Converts, Fails, Either };

struct Numeric {
  VARIANT v;
  // Holds only for the letter the number was built for: a string counts as refused by u, while p
  // takes it.
  Outcome outcome;
};

// p and u are converted by Invoke (references followed to any depth); h is the offset that
// NumGet, NumPut, StrGet and StrPut read from their own VARIANT argument (one reference level).
enum class Letter { P, U, H };

VARIANT Typed(VARTYPE type) {
  VARIANT v;
  // Sets up an empty VARIANT first. Filling the value field is left to the caller.
  VariantInit(&v);
  v.vt = type;
  return v;
}

// ---------------------------------------------------------------------------------------------
// The generator of one call's arguments.

class Generator {
 public:
  // The arena is borrowed and has to outlive the generator.
  Generator(uint64_t seed, Arena* arena) : rng_(seed), arena_(arena) {}
  SeededRandom& rng() { return rng_; }
  CallStore& store() { return store_; }

  // --- texts

  wchar_t RandomUnit() {
    // Four draws in ten give printable ASCII. The other six cases take one each, so NUL, control
    // and non-ASCII units turn up in quite short texts.
    switch (rng_.Below(10)) {
      case 0: return 0;
      case 1: return static_cast<wchar_t>(rng_.Between(0x80, 0xFF));
      case 2: return static_cast<wchar_t>(rng_.Between(0x100, 0xFFFF));
      // Surrogates are drawn singly, so a text may hold unpaired halves and not be valid UTF-16.
      case 3: return static_cast<wchar_t>(rng_.Between(0xD800, 0xDFFF));
      case 4: return static_cast<wchar_t>(rng_.Pick({L' ', L'\t', L'\r', L'\n', L'(', L')', L';', L':', L'\\', L'='}));
      case 5: return static_cast<wchar_t>(L"0123456789abcdefABCDEFxX-+"[rng_.Below(26)]);
      default: return static_cast<wchar_t>(rng_.Between(0x20, 0x7E));
    }
  }
  std::wstring RandomUnits(size_t maxLength) {
    // The length can be anything from 0 to maxLength inclusive.
    std::wstring text(rng_.Below(static_cast<uint32_t>(maxLength + 1)), L' ');
    for (wchar_t& unit : text) unit = RandomUnit();
    return text;
  }
  std::wstring Mutate(std::wstring text) {
    // Applies 0 to 3 edits, each one insertion, deletion, replacement or repeated piece.
    for (uint32_t n = rng_.Below(4); n != 0; --n) {
      // Drawn anew for each edit because the previous one may have changed the length. An empty
      // text uses position 0, where inserting and substr are still valid.
      const size_t at = text.empty() ? 0 : rng_.Below(static_cast<uint32_t>(text.size()));
      switch (rng_.Below(4)) {
        case 0: text.insert(text.begin() + at, RandomUnit()); break;
        case 1:
          if (!text.empty()) text.erase(at, 1);
          break;
        case 2:
          if (!text.empty()) text[at] = RandomUnit();
          break;
        default: text += text.substr(at, rng_.Below(8)); break;
      }
    }
    // Keeps the limit that buffer sizes are computed from, however much the edits have added.
    if (text.size() > kMaxTextUnits) text.resize(kMaxTextUnits);
    return text;
  }
  std::wstring HexText() {
    std::wstring text;
    for (uint32_t n = rng_.Below(12); n != 0; --n) {
      switch (rng_.Below(8)) {
        case 0: text += L" "; break;
        case 1: text += L"(note) "; break;
        case 2: text += L"; line\r\n"; break;
        // A lone digit can leave the text with an odd number of digits, or shift how the later
        // ones pair up.
        case 3: text += static_cast<wchar_t>(L"0123456789abcdefABCDEF"[rng_.Below(22)]); break;
        default:
          text += static_cast<wchar_t>(L"0123456789ABCDEF"[rng_.Below(16)]);
          text += static_cast<wchar_t>(L"0123456789abcdef"[rng_.Below(16)]);
      }
    }
    return rng_.Chance(30) ? Mutate(text) : text;
  }
  std::wstring SignatureText() {
    // i= and r= are listed twice to make them twice as likely as each other prefix. The last
    // entries are near misses, with a space or without the equals sign.
    static const wchar_t* const prefixes[] = {L"i=", L"i=", L"r=", L"r=", L"f=", L"I=", L"R=", L"x=", L"i", L"", L" i=", L"i ="};
    static const wchar_t letters[] = L"bcdfhlmnpqstuvwyzBCDFHLMNPQSTUWYZVaegijkorx1 _";
    std::wstring text = rng_.Pick(prefixes);
    // Two in a hundred are 250 to 300 letters long. The rest have at most 7.
    const uint32_t length = rng_.Chance(2) ? rng_.Between(250, 300) : rng_.Below(8);
    // The subtracted 1 leaves out the array's terminating NUL.
    for (uint32_t i = 0; i < length; ++i) text += letters[rng_.Below(sizeof letters / sizeof letters[0] - 1)];
    return rng_.Chance(15) ? Mutate(text) : text;
  }
  std::wstring CodePageText() {
    static const wchar_t* const names[] = {
        L"utf-8", L"UTF-8", L"Utf-8", L"UTF-16", L"utf-16 le", L"UTF-16 BE", L"UTF-7", L"UTF-16LE", L"cp1252",
        L"CP1251", L"Cp1251", L"cp437", L"cp", L"cpabc", L"cp1", L"cp0", L"cp-5", L"cp7", L"cp1200", L"CP1201",
        L"cp65001", L"cp50220", L"cp54936", L"w", L"s", L"z", L"W", L"us-ascii", L"iso-8859-1", L"koi8-r",
        L"windows-1252", L"foo-bar", L"", L"8"};
    // A few names are 236 to 240 units long, well beyond the listed names.
    if (rng_.Chance(3)) return std::wstring(rng_.Between(236, 240), L'q');
    return rng_.Chance(15) ? Mutate(rng_.Pick(names)) : std::wstring(rng_.Pick(names));
  }
  std::wstring TypeText() {
    static const wchar_t* const texts[] = {L"l", L"long", L"b", L"c", L"t", L"n", L"u", L"h", L"m", L"p", L"q", L"f",
                                           L"d", L"s", L"w", L"y", L"z", L"v", L"L", L"", L"8", L"x", L"\u00e9", L"a"};
    return rng_.Chance(10) ? Mutate(rng_.Pick(texts)) : std::wstring(rng_.Pick(texts));
  }
  std::wstring LibraryText() {
    static const wchar_t* const libraries[] = {L"kernel32.dll", L"KERNEL32", L"ntdll.dll", L"no-such-library.dll",
                                               L"", L"C:\\windows\\system32\\kernel32.dll", L"D", L"fixture"};
    static const wchar_t* const functions[] = {L"GetTickCount", L"lstrlen", L"lstrlenW", L"Sleep", L"NoSuchExport",
                                               L"1", L"0", L"65535", L"65536", L"0x0C", L"12abc", L"", L"-1",
                                               L"99999999999999999999", L"/dir/lib.dll", L"FixtureAdd4"};
    std::wstring library = rng_.Pick(libraries);
    // The word fixture in the list only marks this choice: it is replaced by the path of the test
    // library next to the program.
    if (library == L"fixture") library = BesideProgram(L"halbgate_fixture.dll");
    std::wstring text = library;
    // One text in five has no function part. A path with a drive letter already holds a colon, so
    // the added one can be the second.
    if (rng_.Chance(80)) text += std::wstring(L":") + rng_.Pick(functions);
    // A leading colon leaves the part before the first separator empty.
    if (rng_.Chance(5)) text = L":" + text;
    return rng_.Chance(15) ? Mutate(text) : text;
  }
  std::wstring NameText() {
    static const wchar_t* const names[] = {L"Foo", L"GetTickCount", L"lstrlen", L"Version", L"MemAlloc", L""};
    if (rng_.Chance(3)) return std::wstring(rng_.Between(250, 300), L'n');
    return rng_.Chance(50) ? std::wstring(rng_.Pick(names)) : RandomUnits(12);
  }

  // A string VARIANT holding text, passed as scripts pass strings (by value or by reference),
  // rarely a random value instead. oneLevel: the argument is read from the member's own VARIANT,
  // which follows one reference level only.
  VARIANT StringArgument(const std::wstring& text, bool oneLevel = false) {
    // One string in twenty is a null BSTR instead of allocated text.
    const bool null = rng_.Chance(5);
    BSTR string = store_.Text(text, null);
    VARIANT v = Typed(VT_BSTR);
    v.bstrVal = string;
    switch (rng_.Below(20)) {
      // With oneLevel the plain string stands in for the random value and the double reference,
      // neither of which suits a member that follows a single level.
      case 0: return oneLevel ? v : AnyVariant(2);
      case 1: return RefTo(v);
      case 2: return TypedRef(v);
      case 3: return oneLevel ? v : RefTo(RefTo(v));
      default: return v;
    }
  }

  // --- values

  VARIANT RefTo(const VARIANT& target) {
    // The target is copied into the store, so the reference stays good after the caller's local
    // VARIANT is gone. The copy is shallow and shares any string.
    VARIANT* held = store_.NewVariant();
    *held = target;
    VARIANT v = Typed(VT_BYREF | VT_VARIANT);
    v.pvarVal = held;
    return v;
  }
  // The by-reference form of a by-value VARIANT: its value moved into a cell.
  VARIANT TypedRef(const VARIANT& value) {
    Cell* cell = store_.NewCell();
    if (value.vt == VT_DECIMAL) {
      // A DECIMAL overlays the whole VARIANT, type field included, so it is copied from the start
      // of the structure and not from its value field.
      memcpy(cell->bytes, &value, sizeof(DECIMAL));
    } else {
      // Eight bytes cover the value of any other type stored here, and copying them raw keeps NaN
      // bits and pointers as they are.
      memcpy(cell->bytes, &value.llVal, 8);
    }
    VARIANT v = Typed(static_cast<VARTYPE>(VT_BYREF | value.vt));
    v.byref = cell;
    return v;
  }
  double RandomDouble() {
    // Many of these sit at the edges of integer ranges. 16777217.0 is 2^24 + 1, which a float
    // cannot hold, so it turns into 16777216 when narrowed to VT_R4.
    static const double specials[] = {0.0, -0.0, 1.0, -1.0, 2.5, 255.0, 256.0, 65535.0, 4294967295.0,
                                      4294967296.0, -2147483648.0, -2147483649.0, 9223372036854775807.0,
                                      18446744073709551616.0, 1e300, -1e300, 16777217.0, 1e-40, NAN, INFINITY,
                                      -INFINITY, 3.4028234663852886e38, 3.5e38};
    if (rng_.Chance(60)) return rng_.Pick(specials);
    uint64_t bits = rng_.Next();
    double value;
    // Takes the random bits as a double, which can yield NaN, infinities and denormals.
    memcpy(&value, &bits, 8);
    return rng_.Chance(50) ? value : static_cast<double>(static_cast<int64_t>(rng_.Next()) >> rng_.Below(64));
  }
  int64_t RandomInteger() {
    static const int64_t specials[] = {0, 1, -1, 127, 128, 255, 256, -128, -129, 32767, 65535, 65536, -32769,
                                       0x7FFFFFFF, 0x80000000ll, 0xFFFFFFFFll, 0x100000000ll, INT64_MIN, INT64_MAX};
    if (rng_.Chance(50)) return rng_.Pick(specials);
    // The random shift spreads the results over all magnitudes, where plain 64-bit draws would
    // nearly all be huge. A shift of 63 leaves 0 or -1.
    return static_cast<int64_t>(rng_.Next()) >> rng_.Below(64);
  }

  // Any VARIANT: every VARTYPE 0 to 23 by value, their by-reference forms (pointing at storage
  // of the driver), references to VARIANTs, arrays with and without VT_BYREF, and odd types.
  VARIANT AnyVariant(int depth = 3) {
    const uint32_t pick = rng_.Below(100);
    // depth bounds the chain: each nested reference uses up one, and at 0 these draws fall through
    // to the by-reference branch below.
    if (pick < 12 && depth > 0) return RefTo(AnyVariant(depth - 1));
    if (pick < 22) {
      VARIANT value = ByValue(static_cast<VARTYPE>(rng_.Below(24)), depth);
      // A reference to a VARIANT needs a complete VARIANT behind it, not the bare value bytes that
      // TypedRef copies, so it gets a fresh empty one.
      if (value.vt == VT_VARIANT) {
        VARIANT v = Typed(VT_BYREF | VT_VARIANT);
        v.pvarVal = store_.NewVariant();
        return v;
      }
      return TypedRef(value);
    }
    if (pick < 28) return ArrayVariant();
    if (pick < 30) {
      VARIANT v = Typed(rng_.Pick({static_cast<VARTYPE>(36), static_cast<VARTYPE>(0x0FFF), static_cast<VARTYPE>(0x48),
                                   static_cast<VARTYPE>(VT_BYREF | 36), static_cast<VARTYPE>(VT_BYREF | 0x0FFF)}));
      // The pointer leads to sixteen zero bytes, so following it for one of these odd types still
      // reads valid memory.
      v.byref = store_.NewCell();
      return v;
    }
    return ByValue(static_cast<VARTYPE>(rng_.Below(24)), depth);
  }
  VARIANT ByValue(VARTYPE type, int depth) {
    VARIANT v = Typed(type);
    switch (type) {
      case VT_EMPTY: break;
      // Sometimes leaves a random value beside VT_NULL, which must not affect its meaning.
      case VT_NULL: v.llVal = rng_.Chance(70) ? 0 : RandomInteger(); break;
      case VT_I2: v.iVal = static_cast<SHORT>(RandomInteger()); break;
      case VT_I4: v.lVal = static_cast<LONG>(RandomInteger()); break;
      case VT_R4: v.fltVal = static_cast<float>(RandomDouble()); break;
      case VT_R8: v.dblVal = RandomDouble(); break;
      case VT_CY: v.cyVal.int64 = RandomInteger(); break;
      case VT_DATE: v.date = RandomDouble(); break;
      case VT_BSTR: v.bstrVal = store_.Text(RandomUnits(rng_.Chance(5) ? kMaxTextUnits : 12), rng_.Chance(10)); break;
      case VT_DISPATCH: v.pdispVal = rng_.Chance(80) ? &g_dispatchObject : nullptr; break;
      // Half of these carry DISP_E_PARAMNOTFOUND, the code by which Automation passes an omitted
      // optional argument.
      case VT_ERROR: v.scode = static_cast<SCODE>(rng_.Chance(50) ? DISP_E_PARAMNOTFOUND : RandomInteger()); break;
      // The third choice is often neither VARIANT_TRUE nor VARIANT_FALSE, so code that compares
      // with only one of them is exercised.
      case VT_BOOL: v.boolVal = rng_.Pick({VARIANT_TRUE, VARIANT_FALSE, static_cast<VARIANT_BOOL>(RandomInteger())}); break;
      case VT_VARIANT: v.llVal = RandomInteger(); break;
      case VT_UNKNOWN:
        // The object that offers IDispatch may also come as a plain IUnknown.
        v.punkVal = rng_.Chance(80) ? static_cast<IUnknown*>(rng_.Chance(50) ? &g_dispatchObject : &g_unknownObject)
                                    : nullptr;
        break;
      case VT_DECIMAL: {
        const uint64_t low = rng_.Next();
        const uint64_t high = rng_.Next();
        v.decVal.Lo64 = low;
        v.decVal.Hi32 = static_cast<ULONG>(high);
        // Scales run from 0 to 28, the range a DECIMAL allows.
        v.decVal.scale = static_cast<BYTE>(rng_.Below(29));
        v.decVal.sign = rng_.Chance(50) ? DECIMAL_NEG : 0;
        // The first two bytes of decVal share storage with vt, so the type is set again after the
        // fields are filled.
        v.vt = VT_DECIMAL;
        break;
      }
      // VARENUM gives no name to type 15, so its value field is simply random.
      case 15: v.llVal = RandomInteger(); break;
      case VT_I1: v.cVal = static_cast<CHAR>(RandomInteger()); break;
      case VT_UI1: v.bVal = static_cast<BYTE>(RandomInteger()); break;
      case VT_UI2: v.uiVal = static_cast<USHORT>(RandomInteger()); break;
      case VT_UI4: v.ulVal = static_cast<ULONG>(RandomInteger()); break;
      case VT_I8: v.llVal = RandomInteger(); break;
      case VT_UI8: v.ullVal = static_cast<ULONGLONG>(RandomInteger()); break;
      case VT_INT: v.intVal = static_cast<INT>(RandomInteger()); break;
      case VT_UINT: v.uintVal = static_cast<UINT>(RandomInteger()); break;
    }
    (void)depth;
    return v;
  }
  VARIANT ArrayVariant() {
    static const VARTYPE types[] = {VT_I4, VT_VARIANT, VT_BSTR, VT_UI1};
    const VARTYPE element = rng_.Pick(types);
    // One array in ten is a null pointer. The others have 0 to 3 elements, which are left in their
    // initial state.
    SAFEARRAY* array = rng_.Chance(10) ? nullptr : store_.Array(element, rng_.Below(4));
    VARIANT v = Typed(static_cast<VARTYPE>(VT_ARRAY | element));
    v.parray = array;
    if (rng_.Chance(40)) {
      Cell* cell = store_.NewCell();
      // The by-reference form points at a cell holding the SAFEARRAY pointer, adding one level.
      // Here byref overwrites parray, as both share the value field.
      memcpy(cell->bytes, &array, sizeof array);
      v.vt |= VT_BYREF;
      v.byref = cell;
    }
    return v;
  }

  // --- numbers whose conversion the driver knows

  // An encoding of value that the letter's conversion gives back exactly.
  Numeric Exact(uint64_t value, Letter letter) {
    const bool narrow = letter == Letter::U;
    // The value read as a signed number of the letter's width. For u, 0xFFFFFFFF becomes -1, so
    // signed types can carry it, while 5 stays 5.
    const int64_t view = narrow ? (value >= 0x80000000u ? static_cast<int64_t>(value) - 0x100000000ll
                                                        : static_cast<int64_t>(value))
                                : static_cast<int64_t>(value);
    VARIANT v;
    // Draws kinds until one can hold the value. Kind 0, VT_UI8, fits every value, so a choice
    // always exists.
    for (;;) {
      const uint32_t kind = rng_.Below(16);
      v = Typed(VT_EMPTY);
      bool fits = true;
      switch (kind) {
        case 0: v.vt = VT_UI8; v.ullVal = value; break;
        case 1: v.vt = VT_I8; v.llVal = narrow ? static_cast<int64_t>(value) : view; break;
        case 2:
        case 3:
          // A double holds each whole number up to 2^53 exactly, and beyond that neighbours merge.
          // A 32-bit value is always within that limit.
          fits = narrow || (view >= -(1ll << 53) && view <= (1ll << 53));
          v.vt = kind == 2 ? VT_R8 : VT_DATE;
          v.dblVal = narrow ? static_cast<double>(value) : static_cast<double>(view);
          break;
        case 4:
        case 5:
          // p and h widen a signed type by its sign, so the value has to lie in the int range. u
          // keeps just 32 bits, and the cast preserves them.
          fits = narrow || (view >= INT32_MIN && view <= INT32_MAX);
          v.vt = kind == 4 ? VT_I4 : VT_INT;
          v.lVal = static_cast<LONG>(view);
          break;
        case 6:
        case 7:
          // Unsigned types widen with zeros, so a negative offset such as -16 cannot be passed to
          // h this way.
          fits = narrow || (view >= 0 && view <= 0xFFFFFFFFll);
          v.vt = kind == 6 ? VT_UI4 : VT_UINT;
          v.ulVal = static_cast<ULONG>(value);
          break;
        // Tests the signed view: for u, 0xFFFFFFFE is -2, which fits and widens back to the same
        // 32 bits.
        case 8: fits = view >= -32768 && view <= 32767; v.vt = VT_I2; v.iVal = static_cast<SHORT>(view); break;
        case 9: fits = view >= 0 && view <= 65535; v.vt = VT_UI2; v.uiVal = static_cast<USHORT>(view); break;
        case 10: fits = view >= -128 && view <= 127; v.vt = VT_I1; v.cVal = static_cast<CHAR>(view); break;
        case 11: fits = view >= 0 && view <= 255; v.vt = VT_UI1; v.bVal = static_cast<BYTE>(view); break;
        case 12:
          // A float is exact for whole numbers only up to 2^24.
          fits = view >= -(1 << 24) && view <= (1 << 24);
          v.vt = VT_R4;
          v.fltVal = static_cast<float>(view);
          break;
        case 13:
          // A Null stands for 0 whatever its value field holds: script engines leave garbage there.
          fits = value == 0;
          v.vt = VT_NULL;
          v.ullVal = rng_.Next();
          break;
        case 14:
          // An error code is expected to widen without its sign: 0x80004005 passed for p stands
          // for that number, not for a negative one.
          fits = narrow || (view >= 0 && view <= 0xFFFFFFFFll);
          v.vt = VT_ERROR;
          v.scode = static_cast<SCODE>(value);
          break;
        default:
          // VARIANT_TRUE is -1, so a Boolean can stand for 0 or for all bits set, but not for 1.
          fits = view == 0 || view == -1;
          v.vt = VT_BOOL;
          v.boolVal = view == 0 ? VARIANT_FALSE : VARIANT_TRUE;
          break;
      }
      if (fits) break;
    }
    return Wrap(v, letter, Outcome::Converts);
  }
  // An encoding that the letter's conversion must refuse.
  Numeric Failing(Letter letter, bool stringIsRefused) {
    VARIANT v = Typed(VT_EMPTY);
    // For p the draw stops at kind 21, because the later kinds are strings, objects and values too
    // wide for u, which p does not refuse.
    const uint32_t kind = rng_.Below(letter == Letter::P ? 22 : 27);
    switch (kind) {
      case 0: break;
      // Currency is scaled by 10,000, so this is exactly 1. The type is what must be refused, not
      // the amount.
      case 1: v.vt = VT_CY; v.cyVal.int64 = 10000; break;
      case 2: v.vt = VT_DECIMAL; v.decVal.Lo64 = 1; v.vt = VT_DECIMAL; break;
      case 3: v.vt = 15; break;
      case 4: v = ArrayVariant(); break;
      case 5: v.vt = VT_R8; v.dblVal = 2.5; break;
      case 6: v.vt = VT_R8; v.dblVal = NAN; break;
      case 7: v.vt = VT_R8; v.dblVal = INFINITY; break;
      case 8: v.vt = VT_R8; v.dblVal = -INFINITY; break;
      case 9: v.vt = VT_R8; v.dblVal = 1e30; break;
      case 10: v.vt = VT_R8; v.dblVal = -1e30; break;
      case 11: v.vt = VT_R4; v.fltVal = 0.5f; break;
      case 12: v.vt = VT_R4; v.fltVal = NAN; break;
      case 13: v.vt = VT_DATE; v.date = 0.25; break;
      case 14: v = TypedRef(Typed(VT_EMPTY)); break;
      case 15: { VARIANT cy = Typed(VT_CY); cy.cyVal.int64 = 5; v = TypedRef(cy); break; }
      case 16: { VARIANT dec = Typed(VT_DECIMAL); dec.decVal.Lo64 = 3; dec.vt = VT_DECIMAL; v = TypedRef(dec); break; }
      case 17: v = TypedRef(Typed(15)); break;
      // 2^64 is the first whole number past the unsigned 64-bit range. The next case lies below
      // INT64_MIN, about -9.22e18.
      case 18: v.vt = VT_R8; v.dblVal = 18446744073709551616.0; break;
      case 19: v.vt = VT_R8; v.dblVal = -1e19; break;
      case 20: v.vt = VT_R4; v.fltVal = INFINITY; break;
      case 21: v.vt = 36; v.byref = store_.NewCell(); break;
      default:
        // Strings and objects: refused by u and by an offset, but p takes them.
        if (letter == Letter::U) {
          // u takes whole numbers from -2^31 to 2^32 - 1. The first two entries lie just outside
          // those ends.
          static const int64_t wide[] = {0x100000000ll, -2147483649ll, 1ll << 40, INT64_MIN};
          switch (kind) {
            case 22: v.vt = VT_I8; v.llVal = rng_.Pick(wide); break;
            case 23: v.vt = VT_R8; v.dblVal = rng_.Pick({4294967296.0, -2147483649.0}); break;
            case 24: v.vt = VT_UI8; v.ullVal = 0x8000000000000000ull; break;
            case 25: v.vt = VT_DISPATCH; v.pdispVal = &g_dispatchObject; break;
            default: v.vt = VT_BSTR; v.bstrVal = store_.Text(L"12", false); break;
          }
        } else if (kind >= 25 && stringIsRefused) {
          v.vt = VT_BSTR;
          v.bstrVal = store_.Text(L"4", rng_.Chance(30));
          if (rng_.Chance(30)) v = TypedRef(v);
        } else {
          v.vt = rng_.Chance(50) ? VT_DISPATCH : VT_UNKNOWN;
          v.pdispVal = &g_dispatchObject;
        }
        break;
    }
    return Wrap(v, letter, Outcome::Fails);
  }
  Numeric Wrap(VARIANT v, Letter letter, Outcome outcome) {
    if (outcome == Outcome::Converts && rng_.Chance(15) && !(v.vt & VT_ARRAY)) v = TypedRef(v);
    // Three in four get no added VARIANT reference. The others get one for h, or one to three for
    // p and u.
    const uint32_t levels = rng_.Chance(75) ? 0 : 1 + rng_.Below(letter == Letter::H ? 1 : 3);
    for (uint32_t i = 0; i < levels; ++i) v = RefTo(v);
    if (letter == Letter::H && rng_.Chance(4)) {
      // A second reference level: the member copies the reference and may refuse it.
      v = RefTo(RefTo(v));
      // Only a promise to convert is weakened. A value that must be refused stays refused behind
      // any number of references.
      if (outcome == Outcome::Converts) outcome = Outcome::Either;
    }
    return Numeric{v, outcome};
  }
  // An address argument: mostly the address, sometimes an encoding that must be refused.
  Numeric Address(uint64_t value) { return rng_.Chance(8) ? Failing(Letter::P, false) : Exact(value, Letter::P); }
  // Mostly the value, sometimes a refused encoding.
  Numeric Maybe(uint64_t value, Letter letter, uint32_t failPercent = 10) {
    // Passes true, so an h value may fail as a string. For p and u the flag makes no difference.
    return rng_.Chance(failPercent) ? Failing(letter, true) : Exact(value, letter);
  }

  // --- addresses in the arena

  uint64_t Base() const { return reinterpret_cast<uint64_t>(arena_->data); }
  // An offset into the writable bytes with room for size bytes after it.
  uint64_t Spot(size_t room) { return Base() + rng_.Below(static_cast<uint32_t>(kWritable - room + 1)); }

 private:
  // The planner draws from this same stream through rng().
  SeededRandom rng_;
  Arena* arena_;
  // Emptied from outside through store(), once the call that used the arguments has returned.
  CallStore store_;
};

}  // namespace hostile
