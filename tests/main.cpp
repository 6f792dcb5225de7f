// The main of the test programs quillon_test() makes: the program first takes a mount table of its own, so that
// no drive a test mounts outlives it, then runs its cases.
#include <gtest/gtest.h>

#include <string>

#include "fakes/drives.h"

int main(int argc, char** argv) {
  std::string why;
  quillon::testing::enter_own_mount_table(why);  // without it, the drive tests skip and say why
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
