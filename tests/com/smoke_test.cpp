/*
 * Creates the object, checks two name lookups, and requires its one Release to return zero.
 */
#include <gtest/gtest.h>
#include "com/com_client.h"

using namespace comtest;

TEST(Smoke, CreatesTheObjectThroughItsFactory) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(DispIdOf(object, L"NumGet"), 255);
  EXPECT_EQ(DispIdOf(object, L"default"), 0);
  EXPECT_EQ(object->Release(), 0u);
}
