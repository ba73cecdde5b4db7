// A small seeded generator for the hostile-input tests: the same seed gives the same inputs on
// every machine, and two environment variables make longer or different runs reproducible:
// HALBGATE_FUZZ_SEED (decimal or 0x-hexadecimal) and HALBGATE_FUZZ_CALLS (a count).
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <initializer_list>
#include <string>
#include <vector>

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}

  // splitmix64: every seed, 0 included, gives a full-period sequence.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1; bound 0 gives 0.
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound); }
  // lowest to highest, both included.
  int64_t Between(int64_t lowest, int64_t highest) {
    const uint64_t span = static_cast<uint64_t>(highest - lowest) + 1;
    return span == 0 ? static_cast<int64_t>(Next()) : lowest + static_cast<int64_t>(Next() % span);
  }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }
  template <typename T>
  T Pick(std::initializer_list<T> items) {
    return items.begin()[Below(static_cast<uint32_t>(items.size()))];
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

// The value of an environment variable read as a number, or fallback when it is unset or no number.
inline uint64_t FuzzSetting(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 0);
  return (end != nullptr && *end == 0) ? static_cast<uint64_t>(value) : fallback;
}

inline uint64_t FuzzSeed(uint64_t fallback) { return FuzzSetting("HALBGATE_FUZZ_SEED", fallback); }
inline uint64_t FuzzCount(uint64_t fallback) { return FuzzSetting("HALBGATE_FUZZ_CALLS", fallback); }
