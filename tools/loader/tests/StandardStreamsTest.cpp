#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tools/loader/StandardStreams.h"

namespace {

using sorv::maps::ulvo::OpenClosedStandardStreams;

// Whether `descriptor` is open on /dev/null.
bool OnDevNull(int descriptor) {
  struct stat null_status {};
  struct stat status {};
  return ::stat("/dev/null", &null_status) == 0 && ::fstat(descriptor, &status) == 0 &&
         status.st_rdev == null_status.st_rdev && S_ISCHR(status.st_mode);
}

// Each case runs in a process of its own, which closes the standard
// descriptors of the case and then checks that the next file opened takes
// none of their numbers and that the open ones were left as they were.
TEST(StandardStreamsDeathTest, ClosedStandardDescriptorsAreOpenedOnDevNullAndOpenOnesStay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::vector<int>> cases = {{1}, {2}, {1, 2}, {0, 1, 2}, {}};
  for (const std::vector<int>& closed : cases) {
    EXPECT_EXIT(
        {
          // Standard error stays where the test reads it unless the case
          // closes it; the others are kept to be compared afterwards.
          struct stat before[3] {};
          for (int descriptor = 0; descriptor <= 2; ++descriptor) {
            ::fstat(descriptor, &before[descriptor]);
          }
          for (const int descriptor : closed) {
            ::close(descriptor);
          }
          if (!OpenClosedStandardStreams()) {
            std::_Exit(3);
          }
          for (int descriptor = 0; descriptor <= 2; ++descriptor) {
            bool was_closed = false;
            for (const int c : closed) {
              was_closed = was_closed || c == descriptor;
            }
            struct stat now {};
            if (::fstat(descriptor, &now) != 0) {
              std::_Exit(4);
            }
            const bool same = now.st_ino == before[descriptor].st_ino && now.st_dev == before[descriptor].st_dev;
            if (was_closed ? !OnDevNull(descriptor) : !same) {
              std::_Exit(5);
            }
          }
          const int file = ::open("/dev/null", O_RDONLY);
          std::_Exit(file > 2 ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
