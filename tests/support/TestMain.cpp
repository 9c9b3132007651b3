// Shared main() for every test program: fresh per-user directory per process
// so no test ever touches the real user's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests never leave the loopback network.
  setenv("MIRELUNE_LOOPBACK_ONLY", "1", 1);
  setenv("MIRELUNE_NONINTERACTIVE", "1", 1);
  mirelune::test::TempDir home("home");
  setenv("MIRELUNE_HOME", home.path().c_str(), 1);
  return RUN_ALL_TESTS();
}
