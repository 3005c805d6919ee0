#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include <leveldb/env.h>

#include "platform/cache/SystemEnv.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "tests/support/Gate.h"
#include "tests/support/TempDirectory.h"

// Fresh cache folders that one opener is making while another opens them:
// exactly one of the two opens, the other is told they are in use; neither
// reads the half-made folders as a default cache or as a type mismatch, and
// the folders hold the optimized cache that fresh folders make.

namespace {
namespace generalized_cache_being_made {

using tesk::cache::GeneralizedCacheSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;
using tesk::quellan::datastore::GeneralizedCache;

/// Where the database library is when the environment holds it: making a
/// folder's database (before its lock), or writing its first log (its
/// CURRENT and MANIFEST written, its archives not yet made).
enum class Step { kCreateDir, kFirstLog };

/// The system's environment, holding the first call of a step on one
/// folder at a gate until the test lets it go.
class HoldingEnv : public leveldb::EnvWrapper {
 public:
  HoldingEnv(std::string folder, Step step)
      : EnvWrapper(tesk::cache::SystemEnv::Instance()), folder_(std::move(folder)), step_(step) {}

  leveldb::Status CreateDir(const std::string& name) override {
    if (step_ == Step::kCreateDir && name == folder_) {
      Hold();
    }
    return target()->CreateDir(name);
  }

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override {
    const bool log = name.rfind(folder_ + "/", 0) == 0 && name.size() > 4 &&
                     name.compare(name.size() - 4, 4, ".log") == 0;
    if (step_ == Step::kFirstLog && log) {
      Hold();
    }
    return target()->NewWritableFile(name, result);
  }

  tesk::test::Gate arrived;
  tesk::test::Gate release;

 private:
  void Hold() {
    if (!held_.exchange(true)) {
      arrived.Open();
      EXPECT_TRUE(release.Wait(std::chrono::seconds(60)));
    }
  }

  const std::string folder_;
  const Step step_;
  std::atomic<bool> held_{false};
};

struct BeingMadeCase {
  const char* name;
  const char* folder;
  Step step;
  /// What the opener beside the held one is answered.
  Error beside;
};

class CacheFolders : public ::testing::Test {
 protected:
  GeneralizedCacheSettings Settings() const {
    GeneralizedCacheSettings settings;
    settings.disk_path_mutable = temp_.Join("mutable");
    settings.disk_path_protected = temp_.Join("protected");
    settings.max_file_size = 64 * 1024;  // small reserve files
    return settings;
  }

  tesk::test::TempDirectory temp_;
};

class GeneralizedCacheBeingMadeTest : public CacheFolders, public ::testing::WithParamInterface<BeingMadeCase> {};

TEST_P(GeneralizedCacheBeingMadeTest, OneOfTwoOpenersOpensAndTheOtherIsToldTheFoldersAreInUse) {
  const BeingMadeCase& being_made = GetParam();
  HoldingEnv env(temp_.Join(being_made.folder), being_made.step);
  GeneralizedCacheSettings held_settings = Settings();
  held_settings.storage_env = &env;
  GeneralizedCache held(held_settings);
  std::future<Error> held_open = std::async(std::launch::async, [&held] { return held.Open(); });
  ASSERT_TRUE(env.arrived.Wait(std::chrono::seconds(60)));

  GeneralizedCache beside(Settings());
  const Error beside_open = beside.Open();
  env.release.Open();
  const Error held_answer = held_open.get();
  EXPECT_EQ(beside_open, being_made.beside) << ErrorToString(beside_open);
  EXPECT_EQ(held_answer, being_made.beside == Error::kNone ? Error::kCacheIO : Error::kNone)
      << ErrorToString(held_answer);
  GeneralizedCache& winner = beside_open == Error::kNone ? beside : held;
  EXPECT_TRUE(winner.Put("stored", std::make_shared<std::vector<std::uint8_t>>(1, 7), GeneralizedCache::kDefaultExpiry));
  beside.Close();
  held.Close();

  GeneralizedCache later(Settings());
  EXPECT_TRUE(later.HoldsOptimizedCache());
  ASSERT_EQ(later.Open(), Error::kNone);
  const tesk::cache::SharedBytes stored = later.Get("stored");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, std::vector<std::uint8_t>(1, 7));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GeneralizedCacheBeingMadeTest,
    ::testing::Values(BeingMadeCase{"BeforeTheMutableLock", "mutable", Step::kCreateDir, Error::kNone},
                      BeingMadeCase{"BeforeTheProtectedLock", "protected", Step::kCreateDir, Error::kCacheIO},
                      BeingMadeCase{"ProtectedDatabaseHalfMade", "protected", Step::kFirstLog, Error::kCacheIO}),
    [](const ::testing::TestParamInfo<BeingMadeCase>& param) { return std::string(param.param.name); });

// Folders whose holder is clearing its protected folder (its archives and
// marker gone, its database files not yet): another opener is told they are
// in use, never that their kinds differ, and the holder's files stay.
using GeneralizedCacheHalfClearedTest = CacheFolders;

TEST_F(GeneralizedCacheHalfClearedTest, FoldersWhoseHolderIsClearingThemAreInUse) {
  GeneralizedCache holder(Settings());
  ASSERT_EQ(holder.Open(), Error::kNone);
  ASSERT_TRUE(holder.DetachProtected());
  std::filesystem::remove_all(temp_.Join("protected/ARCHIVES"));
  std::filesystem::remove(temp_.Join("protected/KTZ_MARKER"));
  ASSERT_TRUE(std::filesystem::exists(temp_.Join("protected/CURRENT")));

  GeneralizedCache beside(Settings());
  EXPECT_EQ(beside.Open(), Error::kCacheIO);
  EXPECT_NE(beside.OpenFailureReason().find("in use"), std::string::npos) << beside.OpenFailureReason();
  EXPECT_TRUE(std::filesystem::exists(temp_.Join("protected/CURRENT")));
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("protected/ARCHIVES")));
  EXPECT_TRUE(holder.Put("after", std::make_shared<std::vector<std::uint8_t>>(1, 1), GeneralizedCache::kDefaultExpiry));
}

}  // namespace generalized_cache_being_made
}  // namespace
