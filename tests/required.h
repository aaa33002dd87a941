// Tests that need something this machine may lack (a recording from a Debian package,
// root, a tmpfs, setpriv) skip themselves, visibly in the summary. Where the environment
// says every test must run (CI sets ZUB_REQUIRE_ALL_TESTS after installing what they
// need), the skip is a failure. One rule for every language of the suite: the variable
// set to anything but "" or "0" means required (tests/missing.sh and
// python/tests/required.py say the same).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool alltestsrequired() {
  const char* v = std::getenv("ZUB_REQUIRE_ALL_TESTS");
  return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
}

#define SKIP_UNLESS_REQUIRED(reason)                      \
  do {                                                    \
    if (alltestsrequired())                               \
      FAIL() << "required test cannot run: " << (reason); \
    GTEST_SKIP() << (reason);                             \
  } while (0)
