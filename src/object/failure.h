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

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : value_(value), failure_{0, S_OK}, ok_(true) {}
  Result(Failure failure) : value_{}, failure_(failure), ok_(false) {}
  bool ok() const { return ok_; }
  const T& value() const { return value_; }
  Failure failure() const { return failure_; }

 private:
  T value_;
  Failure failure_;
  bool ok_;
};

using Status = Result<Success>;

inline Status Ok() { return Success{}; }
inline constexpr Failure Fail(uint16_t messageId, HRESULT hresult) { return Failure{messageId, hresult}; }

// Propagates a failed Result from the current function.
#define HALB_TRY(expression)                                  \
  do {                                                        \
    auto halb_try_result_ = (expression);                     \
    if (!halb_try_result_.ok()) return halb_try_result_.failure(); \
  } while (0)
