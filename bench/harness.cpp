/*
 * Times each case in batches and reduces the batch times to a median cost per call. Run first
 * calibrates every runnable case to find its batch size, then takes one sample per case in each
 * round. A case's unavailable text doubles as its state: once set, by setup, selection or a failed
 * call, the case is skipped and has no median. Cases measured elsewhere carry samples but no body,
 * so Run leaves them alone.
 */
#include "harness.h"
#include <stdio.h>
#include <algorithm>

namespace bench {

double NowSeconds() {
  // The counter frequency is fixed while the system runs, so it is queried once.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

std::string HexResult(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void Harness::Add(const std::string& key, Body body) {
  Case c;
  c.key = key;
  c.body = std::move(body);
  cases_.push_back(std::move(c));
}

void Harness::AddUnavailable(const std::string& key, const std::string& reason) {
  Case c;
  c.key = key;
  c.unavailable = reason;
  cases_.push_back(std::move(c));
}

void Harness::AddMeasured(const std::string& key, std::vector<double> samples) {
  Case c;
  c.key = key;
  c.samples = std::move(samples);
  // Keeps the rule that a case without a figure has a reason to show.
  if (c.samples.empty()) c.unavailable = "n/a (no samples)";
  cases_.push_back(std::move(c));
}

std::string Harness::Unavailable(const std::string& key) const {
  const Case* c = Find(key);
  if (c == nullptr) return "n/a (not measured)";
  // Covers a case that was added but never sampled, whose reason is still empty.
  if (c->unavailable.empty() && c->samples.empty()) return "n/a (no samples)";
  return c->unavailable;
}

bool Harness::Sample(Case* c, uint64_t n, double* seconds) {
  std::string note;
  double start = NowSeconds();
  HRESULT hr = c->body(n, &note);
  *seconds = NowSeconds() - start;
  if (hr != S_OK) {
    // Setting the reason also takes the case out of all later rounds.
    c->unavailable = "n/a (member failed: " + HexResult(hr) + (note.empty() ? "" : " " + note) + ")";
    return false;
  }
  return true;
}

// Doubles the count until one batch takes a tenth of a sample, then scales it to a full sample.
bool Harness::Calibrate(Case* c) {
  uint64_t n = 1;
  for (;;) {
    double seconds;
    if (!Sample(c, n, &seconds)) return false;
    // With 0.2 s samples a batch must reach 0.02 s. If 1024 calls take 0.04 s, the count becomes
    // 1024 * 0.2 / 0.04 = 5120. The cap ends the search for a body too quick to time.
    if (seconds >= sampleSeconds_ / 10 || n >= (uint64_t{1} << 40)) {
      double scaled = static_cast<double>(n) * sampleSeconds_ / (seconds > 0 ? seconds : 1e-9);
      c->iterations = std::max<uint64_t>(1, static_cast<uint64_t>(scaled));
      return true;
    }
    // Batches under a thousandth of a sample grow 16-fold, which shortens the search for very fast
    // calls.
    n *= seconds < sampleSeconds_ / 1000 ? 16 : 2;
  }
}

void Harness::Run() {
  for (Case& c : cases_) {
    if (!only_.empty() && c.key != only_ && c.body) c.unavailable = "n/a (not selected)";
  }
  for (Case& c : cases_) {
    if (c.unavailable.empty() && c.body) Calibrate(&c);
  }
  for (int round = 0; round < rounds_; ++round) {
    for (Case& c : cases_) {
      // Checked again each round, because a case may have failed in the previous one.
      if (!c.unavailable.empty() || !c.body) continue;
      double seconds;
      if (Sample(&c, c.iterations, &seconds)) c.samples.push_back(seconds * 1e9 / static_cast<double>(c.iterations));
    }
  }
}

// With duplicate keys the first one added wins. The pointer goes into the vector, so adding
// another case can invalidate it.
const Case* Harness::Find(const std::string& key) const {
  for (const Case& c : cases_) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

double Harness::Median(const std::string& key) const {
  const Case* c = Find(key);
  if (c == nullptr || !c->unavailable.empty() || c->samples.empty()) return -1;
  std::vector<double> sorted = c->samples;
  std::sort(sorted.begin(), sorted.end());
  size_t middle = sorted.size() / 2;
  // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
  return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

}  // namespace bench
