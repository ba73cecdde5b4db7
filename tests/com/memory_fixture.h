// A test fixture of a fresh object and a buffer of the test's own, filled with 0xAA, into which the
// members under test read and write; ExpectUntouched tells whether a call left it alone.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "com/com_client.h"

namespace comtest {

template <size_t kBytes>
class MemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = CreateObject();
    ASSERT_NE(object_, nullptr);
    memset(memory_, 0xAA, sizeof memory_);
  }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
  }
  // Calls a member and frees the argument VARIANTs (references point at the caller's own ones).
  CallOutcome Run(const wchar_t* name, std::vector<VARIANT> args, bool withExcepInfo = true, bool wantResult = true) {
    CallOutcome outcome = Call(object_, name, args, withExcepInfo, wantResult);
    ClearAll(args);
    return outcome;
  }
  uint64_t At(size_t offset) const { return reinterpret_cast<uint64_t>(memory_ + offset); }
  VARIANT Addr(size_t offset = 0) { return UI8(At(offset)); }
  void ExpectUntouched() {
    for (size_t i = 0; i < sizeof memory_; ++i) ASSERT_EQ(memory_[i], 0xAA) << "byte " << i << " was written";
  }

  IDispatch* object_ = nullptr;
  uint8_t memory_[kBytes];
};

}  // namespace comtest
