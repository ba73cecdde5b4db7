// Outcome of internal operations: a value, or a Failure carrying a message id of the string table
// (0 when the failure has no text) and the HRESULT that goes with it. Nothing in the server throws.
#pragma once
#include <windows.h>
#include <stdint.h>

struct Failure {
  uint16_t messageId;
  HRESULT hresult;
};

struct Success {};

// A failure always carries a failing HRESULT, so S_OK in the failure part means success. Status
// fits in eight bytes and so comes back in a register; Result<T> is the value and the failure.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : value_(value), failure_{0, S_OK} {}
  Result(Failure failure) : value_{}, failure_(failure) {}
  bool ok() const { return failure_.hresult == S_OK; }
  const T& value() const { return value_; }
  Failure failure() const { return failure_; }

 private:
  T value_;
  Failure failure_;
};

template <>
class [[nodiscard]] Result<Success> {
 public:
  Result(Success) : failure_{0, S_OK} {}
  Result(Failure failure) : failure_(failure) {}
  bool ok() const { return failure_.hresult == S_OK; }
  Success value() const { return Success{}; }
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

using Status = Result<Success>;
static_assert(sizeof(Status) == 8, "a Status comes back in a register");

inline Status Ok() { return Success{}; }
inline constexpr Failure Fail(uint16_t messageId, HRESULT hresult) { return Failure{messageId, hresult}; }

// Propagates a failed Result from the current function.
#define HALB_TRY(expression)                                  \
  do {                                                        \
    auto halb_try_result_ = (expression);                     \
    if (!halb_try_result_.ok()) return halb_try_result_.failure(); \
  } while (0)
