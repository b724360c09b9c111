#include "containers/linked_list.h"
#include <gtest/gtest.h>
TEST(Smoke2, Builds) { LinkedList<int> l; EXPECT_EQ(l.count, 0); }
