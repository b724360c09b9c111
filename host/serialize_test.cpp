#include "host/serialize.h"
#include <gtest/gtest.h>
TEST(Smokeserialize, Builds) { SUCCEED(); }
