// A test that holds one object, made by Create before each test (which stops when there is none)
// and released after it.
#pragma once
#include <gtest/gtest.h>

namespace testsupport {

template <typename Object, Object* (*Create)()>
class ObjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = Create();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
  }
  Object* object_ = nullptr;
};

}  // namespace testsupport
