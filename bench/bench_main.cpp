// halbgate_bench.exe: every benchmark case in one run, printed as one table with the ratios to
// their baselines beside the targets.
#include <objbase.h>
#include <stdio.h>
#include <string.h>
#include "cases.h"
#include "dispatch_client.h"

namespace bench {
namespace {

// The kind chosen for a row decides three things in PrintRow: the unit of the figure, the formula
// against the baseline, and which side of the target counts as met. A new kind needs a case in
// both switches there and a branch in the verdict expression, whose last branch takes whatever is
// neither Ratio nor AddedNs.
enum class Kind {
  Plain,       // ns per call, for reference
  Ratio,       // subject / baseline in ns per call, target is a maximum
  AddedNs,     // subject - baseline in ns, target is a maximum
  Throughput,  // GB/s of a 1 MiB block; ratio subject / baseline speed, target is a minimum
};

// A row holds no measurement; it ties a printed line to samples the harness stores under the same
// key. The number is display text only and may repeat.
struct Row {
  const char* number;
  const char* label;
  // Must equal, letter for letter, the key a case passes to the harness, for instance "names-"
  // plus the count 25 for names-25.
  const char* key;
  Kind kind;
  const char* baseline;  // key of the baseline, for ratios
  // 0 means there is no target: the row gets no verdict and is not counted in the tally.
  double target;
};

const Row kRows[] = {
    {"1", "direct call of Add4 (volatile function pointer)", "direct", Kind::Plain, nullptr, 0},
    {"2", "Invoke, minimal dispatch object, Add4", "minimal-invoke", Kind::Ratio, "direct", 0},
    {"3", "Invoke, registered Add4 <i=llll> <r=l>", "registered-llll", Kind::Ratio, "minimal-invoke", 1.5},
    {"3.", "  where it goes: Invoke, built-in Bitness, no arguments", "builtin-bitness", Kind::Ratio,
     "minimal-invoke", 0},
    {"3.", "  where it goes: Invoke, registered <r=l>, no arguments", "registered-none", Kind::Ratio,
     "minimal-invoke", 0},
    {"4a", "Invoke, registered <i=lssl> (two s temporaries)", "registered-strings", Kind::Ratio, "minimal-invoke", 0},
    {"4b", "Invoke, registered <i=lllL> (L by VT_BYREF|VT_VARIANT)", "registered-output", Kind::Ratio,
     "minimal-invoke", 0},
    {"5", "GetIDsOfNames, minimal object (Buffer)", "names-minimal", Kind::Plain, nullptr, 0},
    {"5.", "  where it goes: msvcrt _wcsicmp(Version, VERSION)", "wcsicmp", Kind::Plain, nullptr, 0},
    {"5", "GetIDsOfNames Version, 0 registered", "names-0", Kind::Plain, nullptr, 0},
    {"5", "GetIDsOfNames Version, 100 registered", "names-100", Kind::Ratio, "names-0", 0},
    {"5", "GetIDsOfNames Version, 1000 registered", "names-1000", Kind::Ratio, "names-0", 0},
    {"6", "JScript loop, minimal Add4, per iteration", "js-add4-minimal", Kind::Plain, nullptr, 0},
    {"6", "JScript loop, registered Add4, per iteration", "js-add4-halbgate", Kind::Ratio, "js-add4-minimal", 1.15},
    {"7", "minimal Invoke(DISPID_VALUE), called directly", "callback-direct", Kind::Plain, nullptr, 0},
    {"7", "native call of a callback thunk <i=llll> <r=l>", "callback-thunk", Kind::AddedNs, "callback-direct", 60},
    {"8", "memmove 1 MiB", "memmove", Kind::Throughput, nullptr, 0},
    {"8", "MemCopy 1 MiB through Invoke", "MemCopy", Kind::Throughput, "memmove", 0.8},
    {"8", "memset 1 MiB", "memset", Kind::Throughput, nullptr, 0},
    {"8", "MemZero 1 MiB through Invoke", "MemZero", Kind::Throughput, "memset", 0.8},
    {"9", "JScript loop, minimal NumGet, per iteration", "js-numget-minimal", Kind::Plain, nullptr, 0},
    {"9", "JScript loop, NumGet of 4 bytes, per iteration", "js-numget-halbgate", Kind::Ratio, "js-numget-minimal",
     1.2},
    {"10", "WideCharToMultiByte 1 KiB UTF-8", "utf8-encode", Kind::Plain, nullptr, 0},
    {"10", "StrPut 1 KiB UTF-8 through Invoke", "StrPut", Kind::Ratio, "utf8-encode", 0},
    {"10", "MultiByteToWideChar + BSTR 1 KiB UTF-8", "utf8-decode", Kind::Plain, nullptr, 0},
    {"10", "StrGet 1 KiB UTF-8 through Invoke", "StrGet", Kind::Ratio, "utf8-decode", 0},
    {"11", "GetIDsOfNames Version, 25 registered", "names-25", Kind::Ratio, "names-0", 0},
    {"11", "GetIDsOfNames Version, 10000 registered", "names-10000", Kind::Ratio, "names-0", 1.5},
    {"11", "GetIDsOfNames oldest registered name, 25 registered", "names-old-25", Kind::Plain, nullptr, 0},
    {"11", "GetIDsOfNames oldest registered name, 10000 registered", "names-old-10000", Kind::Ratio, "names-old-25",
     1.5},
    {"11", "GetIDsOfNames unknown name, 0 registered", "names-unknown-0", Kind::Plain, nullptr, 0},
    {"11", "GetIDsOfNames unknown name, 25 registered", "names-unknown-25", Kind::Ratio, "names-unknown-0", 0},
    {"11", "GetIDsOfNames unknown name, 10000 registered", "names-unknown-10000", Kind::Ratio, "names-unknown-0",
     1.5},
    {"11", "Register, first 1000 of 10000, per call", "register-first", Kind::Plain, nullptr, 0},
    {"11", "Register, last 1000 of 10000, per call", "register-last", Kind::Ratio, "register-first", 1.5},
    {"11", "JScript loop, oldest of 25 registered, per iteration", "js-old-25", Kind::Plain, nullptr, 0},
    {"11", "JScript loop, oldest of 10000 registered, per iteration", "js-old-10000", Kind::Ratio, "js-old-25", 1.15},
    {"11", "JScript loop, NumGet with 25 registered, per iteration", "js-numget-25", Kind::Plain, nullptr, 0},
    {"11", "JScript loop, NumGet with 10000 registered, per iteration", "js-numget-10000", Kind::Ratio,
     "js-numget-25", 1.15},
    {"12", "Release of an object with 50000 callbacks, per callback", "release-50k", Kind::Plain, nullptr, 0},
    {"12", "Release of an object with 200000 callbacks, per callback", "release-200k", Kind::Ratio, "release-50k",
     1.5},
    {"13", "Invoke of the 64 oldest members in turn, 64 registered", "turn-64", Kind::Plain, nullptr, 0},
    {"13", "Invoke of the 64 oldest members in turn, 10000 registered", "turn-10000", Kind::Ratio, "turn-64", 1.2},
};

// Must match the block size the memory cases use, because the harness only reports ns per call and
// PrintRow turns that into a speed with this constant.
constexpr double kBlockBytes = 1048576.0;

// The format must consume exactly one double. Text longer than 63 characters would be cut off.
std::string Format(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// Only rows with a target are counted, each in exactly one of the three counters.
struct Tally {
  int met = 0, missed = 0, unavailable = 0;
};

// A negative median means the case has no figure. The row is still printed then, with the reason
// on a line below it.
void PrintRow(const Harness& harness, const Row& row, Tally* tally) {
  const double value = harness.Median(row.key);
  // With -1, a row without a baseline takes the same path as a row whose baseline could not be
  // measured: no comparison is printed.
  const double base = row.baseline != nullptr ? harness.Median(row.baseline) : -1;
  std::string figure, ratio, target, verdict;
  if (value < 0) {
    figure = "n/a";
  } else if (row.kind == Kind::Throughput) {
    // One byte per ns is one decimal GB per second, so no further factor is needed: 1048576 bytes
    // in 50000 ns give 20.97 GB/s.
    figure = Format("%.2f GB/s", kBlockBytes / value);
  } else {
    figure = Format(value < 100 ? "%.1f ns" : "%.0f ns", value);
  }
  // Requiring a positive base also keeps the ratio from dividing by zero.
  if (value >= 0 && base > 0) {
    switch (row.kind) {
      case Kind::Ratio: ratio = Format("%.2fx", value / base); break;
      case Kind::AddedNs: ratio = Format("%+.1f ns", value - base); break;
      // The medians are times, so the speed ratio is the inverted time ratio: a memmove of 50000
      // ns against a MemCopy of 60000 ns gives 0.83x, which meets a minimum of 0.8.
      case Kind::Throughput: ratio = Format("%.2fx", base / value); break;
      case Kind::Plain: break;
    }
    ratio += std::string(" of ") + row.baseline;
  }
  if (row.target > 0) {
    switch (row.kind) {
      case Kind::Ratio: target = Format("<= %.2fx", row.target); break;
      case Kind::AddedNs: target = Format("<= +%.0f ns", row.target); break;
      case Kind::Throughput: target = Format(">= %.2fx", row.target); break;
      case Kind::Plain: break;
    }
    // A missing subject or a missing baseline makes the target undecidable, so it counts as
    // unavailable instead of missed.
    if (value < 0 || base <= 0) {
      verdict = "n/a";
      ++tally->unavailable;
    } else {
      // The test uses unrounded values while the table shows two decimals: a ratio of 1.503 prints
      // as 1.50x and is still MISSED against 1.5.
      bool met = row.kind == Kind::Ratio        ? value / base <= row.target
                 : row.kind == Kind::AddedNs    ? value - base <= row.target
                                                : base / value >= row.target;
      verdict = met ? "met" : "MISSED";
      ++(met ? tally->met : tally->missed);
    }
  }
  printf("%-3s %-55s %-14s %-30s %-12s %s\n", row.number, row.label, figure.c_str(), ratio.c_str(), target.c_str(),
         verdict.c_str());
  if (value < 0) printf("    %s\n", harness.Unavailable(row.key).c_str());
}

// Setup comes first, then the cases are added, run and printed. The exit code is 1 only when the
// DLL or the halbgate object is not available; missed targets still end with 0, so a caller has to
// read the table.
int Main(int argc, wchar_t** argv) {
  int rounds = 7;
  double seconds = 0.2;
  bool scripts = true;
  std::wstring only;
  for (int i = 1; i < argc; ++i) {
    // The comma makes both assignments depend on the condition: naming a case also turns the
    // script loops off. As the last argument, without a name after it, --only has no effect.
    if (wcscmp(argv[i], L"--only") == 0 && i + 1 < argc) only = argv[++i], scripts = false;
    if (wcscmp(argv[i], L"--quick") == 0) rounds = 3, seconds = 0.05;
    if (wcscmp(argv[i], L"--no-scripts") == 0) scripts = false;
  }
  // Puts this thread into a single-threaded apartment before the halbgate object is created and
  // called on it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  BenchContext context;
  // The path is kept beside the module handle because Register takes the library as text, while
  // the direct cases call GetProcAddress on the handle.
  context.benchDll = BesideProgram(L"halbgate_bench_minimal.dll");
  context.benchModule = LoadLibraryW(context.benchDll.c_str());
  if (context.benchModule == nullptr) {
    fprintf(stderr, "bench: cannot load %s\n", Narrow(context.benchDll).c_str());
    return 1;
  }
  // Case bodies capture this pointer and use it later, inside harness.Run, so the object has to
  // outlive the functions that add the cases.
  context.minimal = new MinimalDispatch();
  std::string why;
  context.bridge = CreateBridge(&why);
  if (context.bridge == nullptr) {
    fprintf(stderr, "bench: no halbgate object: %s\n", why.c_str());
    return 1;
  }

  Harness harness(seconds, rounds);
  // The filter is set before the first case is added.
  harness.Only(Narrow(only));
  AddCallCases(harness, context);
  AddMemoryCases(harness, context);
  // These cases measure while they are being added, not in Run: 7 rounds of 10,000 registrations
  // are 70,000 Register calls. Skipping them keeps a run with --only short, but also means that
  // --only cannot select register-first or register-last.
  if (only.empty()) AddRegisterCases(harness, context, rounds);
  harness.Run();
  // Has to come before the table is printed, since the js- rows get their samples here and not
  // from Run.
  if (scripts) RunScriptCases(harness, context, rounds);

  printf("halbgate benchmarks: median of %d samples of about %.2f s each; script loops of 10^6 calls\n", rounds,
         seconds);
  printf("%-3s %-55s %-14s %-30s %-12s %s\n", "#", "case", "median", "against baseline", "target", "verdict");
  Tally tally;
  for (const Row& row : kRows) PrintRow(harness, row, &tally);
  printf("targets: %d met, %d missed, %d n/a\n", tally.met, tally.missed, tally.unavailable);
  // The memory figure per member is added here by the Register cases, and only when all their
  // registrations succeeded.
  for (const std::string& note : context.notes) printf("%s\n", note.c_str());
  fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace bench

int wmain(int argc, wchar_t** argv) { return bench::Main(argc, argv); }
