#include <gtest/gtest.h>

#include "users.hpp"

TEST(Placeholder, Builds) { EXPECT_TRUE(true); }
