#include "host/string.h"
#include <gtest/gtest.h>
TEST(Smokestring, Builds) { SUCCEED(); }
