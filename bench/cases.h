// The benchmark cases, grouped by the part of the server they measure.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "harness.h"
#include "minimal_dispatch/minimal_object.h"

namespace bench {

struct BenchContext {
  IDispatch* bridge = nullptr;        // the halbgate object of the in-process cases
  MinimalDispatch* minimal = nullptr; // the baseline object, in this process
  std::wstring benchDll;              // path of halbgate_bench_minimal.dll (native functions)
  HMODULE benchModule = nullptr;
  std::vector<std::string> notes;     // figures printed under the table
};

// "n/a (member failed: 0x... note)"
std::string MemberFailed(HRESULT hr, const std::string& note);

// 1-5 and 7: direct call, minimal Invoke, registered calls, name lookup, callback round trip.
void AddCallCases(Harness& harness, BenchContext& context);
// 11: the cost of one Register over the first and the last thousand of 10,000, and the memory a
// member takes.
void AddRegisterCases(Harness& harness, BenchContext& context, int rounds);
// 8 and 10: MemCopy, MemZero, StrPut, StrGet and their plain counterparts.
void AddMemoryCases(Harness& harness, BenchContext& context);
// 6 and 9: JScript loops under cscript, measured by the script and added as samples.
void RunScriptCases(Harness& harness, BenchContext& context, int rounds);

}  // namespace bench
