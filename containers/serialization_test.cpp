#include "containers/linked_list.h"
#include <gtest/gtest.h>
TEST(Smoke3, Builds) { LinkedList<int> l; EXPECT_EQ(l.count, 0); }
