// The call path: from a direct native call up to a registered function reached through Invoke,
// name lookup over long member chains, and the callback thunk.
#include <stdio.h>
#include <memory>
#include "cases.h"
#include "dispatch_client.h"

namespace bench {

namespace {

using Add4Fn = int (*)(int, int, int, int);
volatile int g_sink;

std::string MemberFailedOf(HRESULT hr, const std::string& note) { return MemberFailed(hr, note); }

// Registers an export of the bench DLL with Register and looks up its dispatch identifier.
HRESULT RegisterExport(BenchContext& context, const wchar_t* function, const wchar_t* params, DISPID* id,
                       std::string* note) {
  VARIANT library = Str(context.benchDll.c_str());
  VARIANT name = Str(function);
  VARIANT paramText = params != nullptr ? Str(params) : Str(L"r=l");
  VARIANT resultText = Str(L"r=l");
  VARIANT result;
  HRESULT hr = CallByName(context.bridge, L"Register", {library, name, paramText, resultText}, &result, note);
  VariantClear(&library);
  VariantClear(&name);
  VariantClear(&paramText);
  VariantClear(&resultText);
  VariantClear(&result);
  if (hr != S_OK) return hr;
  hr = DispIdOf(context.bridge, function, id);
  if (hr != S_OK) *note = "registered name not found";
  return hr;
}

// A call-path case over a prepared Invoker whose first argument varies per call; expected gives
// the sum the call must return for first argument i.
void AddInvokeCase(Harness& harness, const std::string& key, std::shared_ptr<Invoker> invoker,
                   std::function<int(int)> expected, std::function<bool()> alsoCheck = nullptr) {
  std::string note;
  invoker->Arg(0).lVal = 7;
  HRESULT hr = invoker->Once(&note);
  if (hr != S_OK) return harness.AddUnavailable(key, MemberFailedOf(hr, note));
  if (invoker->result.vt != VT_I4 || invoker->result.lVal != expected(7)) {
    return harness.AddUnavailable(key, "n/a (wrong result)");
  }
  if (alsoCheck && !alsoCheck()) return harness.AddUnavailable(key, "n/a (output not written back)");
  harness.Add(key, [invoker](uint64_t n, std::string* failure) {
    VARIANT& first = invoker->Arg(0);
    for (uint64_t i = 0; i < n; ++i) {
      first.lVal = static_cast<int>(i);
      HRESULT hr = invoker->Once(failure);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  });
}

void AddDirectCall(Harness& harness, BenchContext& context) {
  static Add4Fn volatile add4 = nullptr;
  add4 = reinterpret_cast<Add4Fn>(reinterpret_cast<void*>(GetProcAddress(context.benchModule, "Add4")));
  if (add4 == nullptr) return harness.AddUnavailable("direct", "n/a (Add4 not exported)");
  harness.Add("direct", [](uint64_t n, std::string*) {
    int sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += add4(static_cast<int>(i), 1, 2, 3);
    g_sink = sum;
    return S_OK;
  });
}

void AddMinimalInvoke(Harness& harness, BenchContext& context) {
  auto invoker = std::make_shared<Invoker>(context.minimal, kAdd4, std::vector<VARIANT>{I4(0), I4(1), I4(2), I4(3)});
  AddInvokeCase(harness, "minimal-invoke", invoker, [](int i) { return i + 6; });
}

// Where the time of a registered call goes: the dispatcher alone (a built-in without arguments,
// a registered function without arguments), beside the four-argument call.
void AddDispatcherFloor(Harness& harness, BenchContext& context) {
  std::string note;
  DISPID id;
  HRESULT hr = DispIdOf(context.bridge, L"Bitness", &id);
  if (hr != S_OK) {
    harness.AddUnavailable("builtin-bitness", MemberFailedOf(hr, "Bitness not found"));
  } else {
    auto invoker = std::make_shared<Invoker>(context.bridge, id, std::vector<VARIANT>{});
    hr = invoker->Once(&note);
    if (hr != S_OK) {
      harness.AddUnavailable("builtin-bitness", MemberFailedOf(hr, note));
    } else if (invoker->result.vt != VT_I4 || invoker->result.lVal != 8 * static_cast<LONG>(sizeof(void*))) {
      harness.AddUnavailable("builtin-bitness", "n/a (wrong result)");
    } else {
      harness.Add("builtin-bitness", [invoker](uint64_t n, std::string* failure) {
        for (uint64_t i = 0; i < n; ++i) {
          HRESULT hr = invoker->Once(failure);
          if (hr != S_OK) return hr;
        }
        return S_OK;
      });
    }
  }
  hr = RegisterExport(context, L"Constant", nullptr, &id, &note);
  if (hr != S_OK) return harness.AddUnavailable("registered-none", MemberFailedOf(hr, note));
  auto invoker = std::make_shared<Invoker>(context.bridge, id, std::vector<VARIANT>{});
  hr = invoker->Once(&note);
  if (hr != S_OK) return harness.AddUnavailable("registered-none", MemberFailedOf(hr, note));
  if (invoker->result.vt != VT_I4 || invoker->result.lVal != 42) {
    return harness.AddUnavailable("registered-none", "n/a (wrong result)");
  }
  harness.Add("registered-none", [invoker](uint64_t n, std::string* failure) {
    for (uint64_t i = 0; i < n; ++i) {
      HRESULT hr = invoker->Once(failure);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  });
}

// The full name compare that the server's lookup imports, on its own.
void AddNameCompare(Harness& harness) {
  using CompareFn = int(__cdecl*)(const wchar_t*, const wchar_t*);
  static CompareFn volatile compare = reinterpret_cast<CompareFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "_wcsicmp")));
  if (compare == nullptr) return harness.AddUnavailable("wcsicmp", "n/a (msvcrt _wcsicmp not found)");
  harness.Add("wcsicmp", [](uint64_t n, std::string*) {
    int sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += compare(L"Version", L"VERSION");
    g_sink = sum;
    return S_OK;
  });
}

void AddRegisteredCalls(Harness& harness, BenchContext& context) {
  std::string note;
  DISPID id;
  HRESULT hr = RegisterExport(context, L"Add4", L"i=llll", &id, &note);
  if (hr != S_OK) {
    harness.AddUnavailable("registered-llll", MemberFailedOf(hr, note));
  } else {
    auto invoker = std::make_shared<Invoker>(context.bridge, id, std::vector<VARIANT>{I4(0), I4(1), I4(2), I4(3)});
    AddInvokeCase(harness, "registered-llll", invoker, [](int i) { return i + 6; });
  }

  hr = RegisterExport(context, L"AddStrings", L"i=lssl", &id, &note);
  if (hr != S_OK) {
    harness.AddUnavailable("registered-strings", MemberFailedOf(hr, note));
  } else {
    auto invoker = std::make_shared<Invoker>(context.bridge, id,
                                             std::vector<VARIANT>{I4(0), Str(L"alpha"), Str(L"beta"), I4(3)});
    // Invoker does not own its arguments: these two strings live as long as the process.
    AddInvokeCase(harness, "registered-strings", invoker, [](int i) { return i + 'a' + 'b' + 3; });
  }

  hr = RegisterExport(context, L"AddOutput", L"i=lllL", &id, &note);
  if (hr != S_OK) {
    harness.AddUnavailable("registered-output", MemberFailedOf(hr, note));
  } else {
    static VARIANT output;
    VariantInit(&output);
    output.vt = VT_I4;
    auto invoker =
        std::make_shared<Invoker>(context.bridge, id, std::vector<VARIANT>{I4(0), I4(1), I4(2), Ref(&output)});
    AddInvokeCase(harness, "registered-output", invoker, [](int i) { return i + 3; },
                  [] { return output.vt == VT_I4 && output.lVal == 7 + 3; });
  }
}

// Registers count members on object with RegisterAddr, named "Afn0", "Bfn1", ... (every initial
// letter); false with *note filled when one fails.
bool RegisterMany(IDispatch* object, const void* address, int first, int count, std::string* note) {
  for (int i = first; i < first + count; ++i) {
    wchar_t name[32];
    wsprintfW(name, L"%cfn%d", L'A' + i % 26, i);
    VARIANT args[4] = {Ptr(address), Str(name), Str(L"i=llll"), Str(L"r=l")};
    VARIANT result;
    HRESULT hr = CallByName(object, L"RegisterAddr", {args[0], args[1], args[2], args[3]}, &result, note);
    for (VARIANT& arg : args) VariantClear(&arg);
    VariantClear(&result);
    if (hr != S_OK) {
      *note = MemberFailedOf(hr, *note);
      return false;
    }
  }
  return true;
}

// GetIDsOfNames of one name on an object, which must give expected.
void AddLookupCase(Harness& harness, const std::string& key, IDispatch* object, const wchar_t* name, DISPID expected) {
  DISPID id = 0;
  HRESULT hr = DispIdOf(object, name, &id);
  if (hr != (expected == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK) || id != expected) {
    return harness.AddUnavailable(key, "n/a (wrong dispId)");
  }
  harness.Add(key, [object, name, expected](uint64_t n, std::string*) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID found;
    for (uint64_t i = 0; i < n; ++i) {
      object->GetIDsOfNames(IID_NULL, names, 1, 0, &found);
      if (found != expected) return E_FAIL;
    }
    return S_OK;
  });
}

// An object with count registered members, looked up by the built-in name Version (near the end of
// the built-ins), by the oldest registered name, and by a name no member has.
void AddNameLookup(Harness& harness, BenchContext& context, int count) {
  const std::string suffix = std::to_string(count);
  std::string why;
  IDispatch* object = CreateBridge(&why);
  if (object == nullptr) return harness.AddUnavailable("names-" + suffix, "n/a (" + why + ")");
  if (!RegisterMany(object, reinterpret_cast<void*>(GetProcAddress(context.benchModule, "Add4")), 0, count, &why)) {
    object->Release();
    return harness.AddUnavailable("names-" + suffix, why);
  }
  // The object lives as long as the process: the harness runs after this function returns.
  AddLookupCase(harness, "names-" + suffix, object, L"Version", 1);
  if (count > 0) AddLookupCase(harness, "names-old-" + suffix, object, L"AFN0", 256);
  AddLookupCase(harness, "names-unknown-" + suffix, object, L"Nofn12345", DISPID_UNKNOWN);
}

constexpr int kMembersInTurn = 64;

// Invoke of the 64 oldest registered members, one after the other, on an object with count
// registered: finding a record by its identifier must not cost more with more members.
void AddMembersInTurn(Harness& harness, BenchContext& context, int count) {
  const std::string key = "turn-" + std::to_string(count);
  std::string why;
  IDispatch* object = CreateBridge(&why);
  if (object == nullptr) return harness.AddUnavailable(key, "n/a (" + why + ")");
  if (!RegisterMany(object, reinterpret_cast<void*>(GetProcAddress(context.benchModule, "Add4")), 0, count, &why)) {
    object->Release();
    return harness.AddUnavailable(key, why);
  }
  // The object and the callers live as long as the process: the harness runs after this returns.
  auto callers = std::make_shared<std::vector<std::shared_ptr<Invoker>>>();
  for (int i = 0; i < kMembersInTurn; ++i) {
    callers->push_back(std::make_shared<Invoker>(object, 256 + i, std::vector<VARIANT>{I4(i), I4(1), I4(2), I4(3)}));
    std::string note;
    HRESULT hr = callers->back()->Once(&note);
    if (hr != S_OK) return harness.AddUnavailable(key, MemberFailedOf(hr, note));
    if (callers->back()->result.vt != VT_I4 || callers->back()->result.lVal != i + 6) {
      return harness.AddUnavailable(key, "n/a (wrong result)");
    }
  }
  harness.Add(key, [callers](uint64_t n, std::string* failure) {
    for (uint64_t i = 0; i < n; ++i) {
      HRESULT hr = (*callers)[i % kMembersInTurn]->Once(failure);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  });
}

// Bytes of the process heap in use.
int64_t HeapBusyBytes() {
  HANDLE heap = GetProcessHeap();
  int64_t busy = 0;
  PROCESS_HEAP_ENTRY entry{};
  HeapLock(heap);
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData + entry.cbOverhead;
  }
  HeapUnlock(heap);
  return busy;
}

constexpr int kRegisterMembers = 10000;
constexpr int kRegisterBatch = 1000;

// ns per Register call over the first and the last thousand of 10,000 registrations on one object,
// one sample per round on a new object; and the heap bytes the registrations take per member.
void AddRegisterCost(Harness& harness, BenchContext& context, int rounds) {
  std::vector<double> first, last;
  std::string note;
  const std::wstring library = context.benchDll + L":Add4";
  std::vector<VARIANT> names(kRegisterMembers);
  for (int i = 0; i < kRegisterMembers; ++i) names[i] = Str((L"Add4n" + std::to_wstring(i)).c_str());
  VARIANT libraryText = Str(library.c_str());
  VARIANT params = Str(L"i=llll");
  VARIANT resultText = Str(L"r=l");
  int64_t bytesPerMember = -1;
  for (int round = 0; round < rounds && note.empty(); ++round) {
    IDispatch* object = CreateBridge(&note);
    if (object == nullptr) break;
    const int64_t heapBefore = HeapBusyBytes();
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < kRegisterMembers && note.empty(); ++i) {
      Invoker call(object, 15, {libraryText, names[i], params, resultText});
      if (i % kRegisterBatch == 0) QueryPerformanceCounter(&start);
      HRESULT hr = call.Once(&note);
      if (hr != S_OK) note = MemberFailedOf(hr, note);
      if (i % kRegisterBatch == kRegisterBatch - 1) {
        QueryPerformanceCounter(&stop);
        double ns = 1e9 * static_cast<double>(stop.QuadPart - start.QuadPart) / frequency.QuadPart / kRegisterBatch;
        if (i < kRegisterBatch) first.push_back(ns);
        if (i >= kRegisterMembers - kRegisterBatch) last.push_back(ns);
      }
    }
    if (round == 0) bytesPerMember = (HeapBusyBytes() - heapBefore) / kRegisterMembers;
    object->Release();
  }
  for (VARIANT& name : names) VariantClear(&name);
  VariantClear(&libraryText);
  VariantClear(&params);
  VariantClear(&resultText);
  if (!note.empty()) {
    harness.AddUnavailable("register-first", note);
    return harness.AddUnavailable("register-last", note);
  }
  harness.AddMeasured("register-first", first);
  harness.AddMeasured("register-last", last);
  context.notes.push_back("memory: " + std::to_string(bytesPerMember) + " bytes of process heap per member with " +
                          std::to_string(kRegisterMembers) + " members registered (record, name and name index)");
}

// The release of an object with many callbacks, timed alone (one sample per round on a new
// object): ns per callback, for 50,000 and 200,000 callbacks, and the whole release of the larger.
void AddReleaseCost(Harness& harness, BenchContext& context, int rounds) {
  VARIANT function = Dispatch(context.minimal);
  VARIANT params = Str(L"i=llll");
  VARIANT resultText = Str(L"r=l");
  std::string note;
  double largestMs = -1;
  for (int count : {50000, 200000}) {
    const std::string key = count == 50000 ? "release-50k" : "release-200k";
    std::vector<double> samples;
    for (int round = 0; round < rounds && note.empty(); ++round) {
      IDispatch* object = CreateBridge(&note);
      if (object == nullptr) break;
      Invoker call(object, 14, {function, params, resultText});
      for (int i = 0; i < count && note.empty(); ++i) {
        HRESULT hr = call.Once(&note);
        if (hr != S_OK) note = MemberFailedOf(hr, note);
        VariantClear(&call.result);
      }
      const double start = NowSeconds();
      object->Release();
      const double seconds = NowSeconds() - start;
      samples.push_back(1e9 * seconds / count);
      if (count == 200000) largestMs = largestMs < 0 || 1e3 * seconds < largestMs ? 1e3 * seconds : largestMs;
    }
    if (!note.empty()) {
      harness.AddUnavailable(key, note);
      continue;
    }
    harness.AddMeasured(key, samples);
  }
  VariantClear(&params);
  VariantClear(&resultText);
  if (largestMs >= 0) {
    char text[128];
    snprintf(text, sizeof text, "release: an object with 200000 callbacks released in %.1f ms at best (goal: under 500 ms)",
             largestMs);
    context.notes.push_back(text);
  }
}

void AddMinimalNameLookup(Harness& harness, BenchContext& context) {
  MinimalDispatch* minimal = context.minimal;
  harness.Add("names-minimal", [minimal](uint64_t n, std::string*) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(L"Buffer")};
    DISPID found;
    for (uint64_t i = 0; i < n; ++i) {
      HRESULT hr = minimal->GetIDsOfNames(IID_NULL, names, 1, 0, &found);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  });
}

// Native code calling a callback thunk whose script function is the minimal object, against calling
// that object's Invoke the way the dispatcher does (DISPID_VALUE, no EXCEPINFO).
void AddCallback(Harness& harness, BenchContext& context) {
  auto direct = std::make_shared<Invoker>(context.minimal, DISPID_VALUE,
                                          std::vector<VARIANT>{I4(0), I4(1), I4(2), I4(3)}, false);
  AddInvokeCase(harness, "callback-direct", direct, [](int i) { return i + 6; });

  VARIANT function = Dispatch(context.minimal);
  VARIANT params = Str(L"i=llll");
  VARIANT resultText = Str(L"r=l");
  VARIANT result;
  std::string note;
  HRESULT hr = CallByName(context.bridge, L"RegisterCallback", {function, params, resultText}, &result, &note);
  VariantClear(&params);
  VariantClear(&resultText);
  uint64_t address = 0;
  if (hr == S_OK && !VariantToU64(result, &address)) hr = DISP_E_TYPEMISMATCH, note = "thunk address";
  VariantClear(&result);
  if (hr != S_OK) return harness.AddUnavailable("callback-thunk", MemberFailedOf(hr, note));
  // The thunk has the default convention of callbacks, a Windows callback's (stdcall in 32-bit code).
  using Add4Callback = int(WINAPI*)(int, int, int, int);
  static Add4Callback volatile thunk = nullptr;
  thunk = reinterpret_cast<Add4Callback>(static_cast<uintptr_t>(address));
  // A failing callback shows a message box and returns 0: check once before looping over it.
  if (thunk(7, 1, 2, 3) != 13) return harness.AddUnavailable("callback-thunk", "n/a (wrong result)");
  harness.Add("callback-thunk", [](uint64_t n, std::string* failure) {
    for (uint64_t i = 0; i < n; ++i) {
      int value = static_cast<int>(i & 0xFFFF);
      if (thunk(value, 1, 2, 3) != value + 6) {
        *failure = "callback returned a wrong sum";
        return E_FAIL;
      }
    }
    return S_OK;
  });
}

}  // namespace

std::string MemberFailed(HRESULT hr, const std::string& note) {
  return "n/a (member failed: " + HexResult(hr) + (note.empty() ? "" : " " + note) + ")";
}

void AddRegisterCases(Harness& harness, BenchContext& context, int rounds) {
  AddRegisterCost(harness, context, rounds);
  AddReleaseCost(harness, context, rounds);
}

void AddCallCases(Harness& harness, BenchContext& context) {
  AddDirectCall(harness, context);
  AddMinimalInvoke(harness, context);
  AddRegisteredCalls(harness, context);
  AddDispatcherFloor(harness, context);
  AddMinimalNameLookup(harness, context);
  AddNameCompare(harness);
  for (int count : {0, 25, 100, 1000, 10000}) AddNameLookup(harness, context, count);
  for (int count : {kMembersInTurn, 10000}) AddMembersInTurn(harness, context, count);
  AddCallback(harness, context);
}

}  // namespace bench
