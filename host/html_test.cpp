#include "host/html.h"
#include <gtest/gtest.h>
TEST(Smokehtml, Builds) { SUCCEED(); }
