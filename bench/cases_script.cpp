// The script loops: cscript runs bench's script_loops.js in a process of its own (against the
// registrations in the prefix), and its timings join the table as samples.
#include <stdio.h>
#include <map>
#include <sstream>
#include "cases.h"
#include "dispatch_client.h"

namespace bench {

namespace {

// The script receives this count as an argument and its timings are divided by it again below, so
// both uses must stay on this one constant. At one million calls, a run of 250 ms comes out as 250
// * 1e6 / 1000000 = 250 ns per call.
constexpr int kScriptIterations = 1000000;
// These names must match what the script prints after "run" or "fail": results are looked up by
// them, and a printed name absent from this list never reaches the table.
const char* const kScriptLoops[] = {"add4-minimal", "add4-halbgate", "numget-minimal", "numget-halbgate",
                                    "old-25",       "old-10000",     "numget-25",      "numget-10000"};

// Runs a command line with its standard output read through a pipe; returns what it printed.
bool RunCaptured(std::wstring commandLine, std::string* output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  // The child should inherit the write end alone, so the read end is taken out of inheritance
  // again.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line in place, which is why it gets the writable buffer
  // of a by-value string.
  BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process);
  // The parent's copy has to go before reading starts. ReadFile reports the end of the pipe only
  // once every write handle is closed, so the loop below would otherwise wait forever.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  char chunk[4096];
  DWORD got;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got != 0) output->append(chunk, got);
  CloseHandle(readEnd);
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

}  // namespace

void RunScriptCases(Harness& harness, BenchContext& context, int rounds) {
  const std::wstring script = BesideProgram(L"script_loops.js");
  std::wstring command = L"cscript.exe //nologo \"" + script + L"\" \"" + context.benchDll + L"\" " +
                         std::to_wstring(kScriptIterations) + L" " + std::to_wstring(rounds);
  std::string output;
  if (!RunCaptured(command, &output)) {
    for (const char* loop : kScriptLoops) harness.AddUnavailable(std::string("js-") + loop, "n/a (cscript did not start)");
    return;
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, std::string> failures;
  std::istringstream lines(output);
  std::string line;
  bool done = false;
  while (std::getline(lines, line)) {
    // The pipe delivers CRLF line ends and getline strips just the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    if (kind == "run") {
      double milliseconds;
      if (words >> milliseconds) samples[name].push_back(milliseconds * 1e6 / kScriptIterations);
    } else if (kind == "fail") {
      std::string hr, rest;
      words >> hr;
      // The rest keeps its leading space, so "fail numget-25 0x80020005 text" becomes "n/a (member
      // failed: 0x80020005 text)".
      std::getline(words, rest);
      failures[name] = "n/a (member failed: " + hr + rest + ")";
    } else if (kind == "done") {
      done = true;
    }
  }
  for (const char* loop : kScriptLoops) {
    const std::string key = std::string("js-") + loop;
    // A reported failure outranks any samples the loop gave before it.
    if (failures.count(loop)) {
      harness.AddUnavailable(key, failures[loop]);
    } else if (!done && samples[loop].empty()) {
      // Standard error shares the pipe, so when the script dies early the first line can be the
      // script host's own message.
      std::string first = output.substr(0, output.find('\n'));
      harness.AddUnavailable(key, "n/a (script stopped: " + first + ")");
    } else {
      // Samples gathered before an early stop still count. A finished script that gave none for
      // this loop ends up here too, and AddMeasured turns the empty list into a reason.
      harness.AddMeasured(key, samples[loop]);
    }
  }
}

}  // namespace bench
