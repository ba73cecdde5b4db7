// A small benchmark harness: each case is calibrated to run about 0.2 s per sample, and all cases
// are sampled round-robin, so that a noisy moment of the machine hits every case alike and the
// ratios between cases hold. The figure of a case is the median of its samples, in ns per call.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Makes n calls; returns S_OK, or the HRESULT of the first call that failed (note may say more).
using Body = std::function<HRESULT(uint64_t n, std::string* note)>;

struct Case {
  std::string key;
  Body body;
  uint64_t iterations = 0;
  std::vector<double> samples;  // ns per call, one per round
  std::string unavailable;      // why the case has no figure; empty when it has one
};

class Harness {
 public:
  Harness(double sampleSeconds, int rounds) : sampleSeconds_(sampleSeconds), rounds_(rounds) {}

  // Adds a measured case. A case whose setup failed is added with its reason and is not run.
  void Add(const std::string& key, Body body);
  void AddUnavailable(const std::string& key, const std::string& reason);
  // Adds a case measured elsewhere (a script loop), with its samples in ns per call.
  void AddMeasured(const std::string& key, std::vector<double> samples);
  // Calibrates every case, then takes the samples round by round.
  void Run();
  // Runs only the case of this key (for profiling one case); empty: all.
  void Only(const std::string& key) { only_ = key; }

  // Why the case has no figure ("" when it has one).
  std::string Unavailable(const std::string& key) const;
  const Case* Find(const std::string& key) const;
  // Median ns per call, or a negative number when the case has no figure.
  double Median(const std::string& key) const;

 private:
  bool Calibrate(Case* c);
  bool Sample(Case* c, uint64_t n, double* seconds);
  double sampleSeconds_;
  int rounds_;
  std::string only_;
  std::vector<Case> cases_;
};

double NowSeconds();
std::string HexResult(HRESULT hr);

}  // namespace bench
