// Adds the test CA named by NEROLAN_TEST_CA_FILE to the Wine prefix's root store of the user,
// for the tests that run a whole program against the loopback HTTPS servers of
// scripts/test-win32. Exit code 0 when it is trusted, 1 with the reason on standard error.

#include <cstdio>
#include <exception>

#include "../loopback_https.h"

int main() {
  try {
    nerolan::testing::trust_test_ca();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "trust_ca: %s\n", error.what());
    return 1;
  }
}
