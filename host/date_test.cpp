#include "host/date.h"
#include <gtest/gtest.h>
TEST(Smokedate, Builds) { SUCCEED(); }
