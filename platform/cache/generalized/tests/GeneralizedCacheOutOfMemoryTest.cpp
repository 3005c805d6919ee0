#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <utility>

#include <leveldb/env.h>

#include "platform/cache/generalized/GeneralizedCache.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::GeneralizedCacheSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;
using tesk::quellan::datastore::GeneralizedCache;
using tesk::test::TempDirectory;

// An environment in which leveldb's open of a new protected folder runs out
// of memory once, as it makes its first log file: by then the database's
// CURRENT and MANIFEST are written, which is what a folder held by another
// process looks like from outside.
class LogFileOutOfMemoryEnv : public leveldb::EnvWrapper {
 public:
  explicit LogFileOutOfMemoryEnv(std::string folder)
      : EnvWrapper(leveldb::Env::Default()), folder_(std::move(folder)) {}

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override {
    const bool log_file =
        name.rfind(folder_, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    if (log_file && armed_.exchange(false)) {
      throw std::bad_alloc();
    }
    return target()->NewWritableFile(name, result);
  }

 private:
  std::string folder_;
  std::atomic<bool> armed_{true};
};

// A protected folder whose open runs out of memory answers out of memory
// (kUnknown, its reason naming it): never a folder that is missing or
// damaged, no corruption lock that would send the user to a repair, and the
// next open of the same cache opens the folder for writing, as if the
// shortage had never been.
//
// leveldb's open that throws keeps its database for good (its mutex stays
// held), which a leak check at the end of the process would report: the
// open runs in a child that ends without one, and says what it saw.
TEST(GeneralizedCacheOutOfMemoryTest, AnOpenThatRunsOutOfMemorySaysSoAndTheNextOpenWrites) {
  const TempDirectory temp;
  const std::string folder = temp.Join("protected");
  EXPECT_EXIT(
      {
        LogFileOutOfMemoryEnv env(folder);
        GeneralizedCacheSettings settings;
        settings.disk_path_protected = folder;
        settings.storage_env = &env;
        GeneralizedCache cache(settings);
        const Error first = cache.Open();
        const std::string reason = cache.OpenFailureReason();
        const bool locked = std::filesystem::exists(folder + "/CORRUPTION_LOCK");
        const Error again = cache.Open();
        // Only an open for writing makes the archives' folder.
        const bool writable = std::filesystem::exists(folder + "/ARCHIVES");
        std::fprintf(stderr, "first=%s reason='%s' corruption_lock=%d again=%s writable=%d\n",
                     ErrorToString(first).c_str(), reason.c_str(), locked ? 1 : 0, ErrorToString(again).c_str(),
                     writable ? 1 : 0);
        const bool blames_the_folder = reason.find("missing") != std::string::npos ||
                                       reason.find("orrupt") != std::string::npos;
        const bool names_it = reason.find("out of memory") != std::string::npos;
        const bool sound = first == Error::kUnknown && names_it && !blames_the_folder && !locked &&
                           again == Error::kNone && writable;
        std::_Exit(sound ? 0 : 1);
      },
      testing::ExitedWithCode(0), "first=kUnknown reason='[^']*out of memory");
}

}  // namespace
