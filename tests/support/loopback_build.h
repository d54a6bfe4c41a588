#pragma once
// Whole-program tests run the built program, whose backend and resolver addresses are built in:
// they run only when those are loopback addresses (scripts/build.sh builds them so).
#include <gtest/gtest.h>

#include "base/constants.h"

#define ZARN_REQUIRE_LOOPBACK_BUILD()                                                                    \
    if (!zarn::kBackendURL.starts_with("http://127.0.0.1:") || !zarn::kResolverURL.starts_with("https://127.0.0.1:")) \
    GTEST_SKIP() << "built with outside addresses; build with scripts/build.sh"
