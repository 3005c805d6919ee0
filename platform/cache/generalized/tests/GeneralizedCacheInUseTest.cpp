#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedChild.h"

// Cache folders that another process holds: a second opener is told they are
// in use at once, reads nothing of them without the lock, calls nothing
// corrupted and leaves every file of the holder's as it was.

namespace {
namespace generalized_cache_in_use {

using tesk::cache::GeneralizedCacheSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;

tesk::cache::SharedBytes Bytes(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

/// Every file below `folder` with its bytes. leveldb's own info log is left
/// out: a default cache's open renames it before it asks for the lock, which
/// its holder never reads. A lock file is listed but never opened: closing
/// any descriptor of it would drop this process's own lock on it.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) {
    return files;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "LOG" || name == "LOG.old") {
      continue;
    }
    if (name == "LOCK") {
      files[entry.path().string()] = "<lock>";
      continue;
    }
    std::ifstream stream(entry.path(), std::ios::binary);
    files[entry.path().string()] =
        entry.is_directory() ? "<dir>" : std::string(std::istreambuf_iterator<char>(stream), {});
  }
  return files;
}

/// A folder of the default cache's kind or of the optimized cache's holding
/// the key "stored" (as its value).
void PrepareFolder(const std::string& folder, bool default_kind) {
  if (default_kind) {
    tesk::cache::CacheSettings settings;
    settings.disk_path_mutable = folder;
    tesk::cache::DefaultCache cache(settings);
    ASSERT_EQ(cache.Open(), tesk::cache::DefaultCache::OpenResult::Success);
    ASSERT_TRUE(cache.Put("stored", Bytes("stored"), GeneralizedCache::kDefaultExpiry));
    return;
  }
  GeneralizedCacheSettings settings;
  settings.disk_path_mutable = folder;
  settings.max_file_size = 64 * 1024;  // small reserve files, as the holder's
  GeneralizedCache cache(settings);
  ASSERT_EQ(cache.Open(), Error::kNone);
  ASSERT_TRUE(cache.Put("stored", Bytes("stored"), GeneralizedCache::kDefaultExpiry));
}

enum class Held { kBoth, kMutableOnly, kProtectedOnly, kLockOfANewDatabase };

struct InUseCase {
  const char* name;
  bool default_kind;
  Held held;
};

class GeneralizedCacheInUseTest : public ::testing::TestWithParam<InUseCase> {
 protected:
  std::string Mutable() const { return temp_.Join("mutable"); }
  std::string Protected() const { return temp_.Join("protected"); }

  /// A folder of the case's kind holding the key "stored" (as its value).
  void Prepare(const std::string& folder) const { PrepareFolder(folder, GetParam().default_kind); }

  /// What the holder process takes, and the folders it holds.
  std::vector<std::string> HolderArguments(std::vector<std::string>& held) const {
    switch (GetParam().held) {
      case Held::kBoth:
        held = {Mutable(), Protected()};
        return {"cache", Mutable(), Protected()};
      case Held::kMutableOnly:
        held = {Mutable()};
        return {"cache", Mutable()};
      case Held::kProtectedOnly:
        // As a server holds its protected folder while it writes to it.
        held = {Protected()};
        return {"cache", Protected()};
      case Held::kLockOfANewDatabase:
        held = {Protected()};
        return {"lock", Protected()};
    }
    return {};
  }

  tesk::test::TempDirectory temp_;
};

TEST_P(GeneralizedCacheInUseTest, AHeldFolderIsInUseAndItsHolderGoesOnUntouched) {
  const InUseCase& in_use = GetParam();
  if (in_use.held == Held::kBoth || in_use.held == Held::kProtectedOnly) {
    Prepare(Protected());
  }
  if (in_use.held == Held::kBoth || in_use.held == Held::kMutableOnly) {
    Prepare(Mutable());
  }
  std::vector<std::string> held;
  tesk::test::ChildProgram holder;
  holder.arguments = HolderArguments(held);
  holder.arguments.insert(holder.arguments.begin(), TESK_TOOL_CACHE_FOLDER_HOLDER);
  holder.environment = std::vector<std::string>{"HOLDER_KEYS=stored"};

  bool opened_beside = false;
  std::string said;
  const auto watch = [&](const std::string& line) {
    said += line + "\n";
    if (line.rfind("holding ", 0) != 0) {
      return false;
    }
    opened_beside = true;
    std::map<std::string, std::string> before;
    for (const std::string& folder : held) {
      before.merge(FolderFiles(folder));
    }
    {
      tesk::test::LogCapture log;
      GeneralizedCacheSettings settings;
      settings.disk_path_mutable = Mutable();
      settings.disk_path_protected = Protected();
      GeneralizedCache second(settings);
      EXPECT_EQ(second.Open(), Error::kCacheIO);
      EXPECT_TRUE(log.Contains("in use by another process")) << "the log says why";
      EXPECT_FALSE(log.Contains("orrupt"));
      EXPECT_FALSE(log.Contains("trying r/o"));
      second.Close();
    }
    std::map<std::string, std::string> after;
    for (const std::string& folder : held) {
      after.merge(FolderFiles(folder));
    }
    EXPECT_EQ(after, before) << "the holder's files";
    if (in_use.held == Held::kMutableOnly) {
      EXPECT_FALSE(std::filesystem::exists(Protected())) << "nothing locked or made beside a folder in use";
    }
    ::kill(std::stoi(line.substr(8)), SIGUSR1);
    return false;
  };
  const tesk::test::WatchedOutcome outcome = RunWatchedChild(holder, watch, std::chrono::seconds(60));
  EXPECT_TRUE(opened_beside) << said;
  EXPECT_FALSE(outcome.killed);
  EXPECT_EQ(outcome.exit_code, 0) << "the holder's next step: " << said;
}

INSTANTIATE_TEST_SUITE_P(
    Holders, GeneralizedCacheInUseTest,
    ::testing::Values(InUseCase{"OptimizedBoth", false, Held::kBoth}, InUseCase{"DefaultBoth", true, Held::kBoth},
                      InUseCase{"OptimizedMutableOnly", false, Held::kMutableOnly},
                      InUseCase{"OptimizedProtectedOnly", false, Held::kProtectedOnly},
                      InUseCase{"DefaultProtectedOnly", true, Held::kProtectedOnly},
                      InUseCase{"ANewProtectedDatabase", false, Held::kLockOfANewDatabase}),
    [](const ::testing::TestParamInfo<InUseCase>& param) { return std::string(param.param.name); });

// A folder that a cache of this very process holds: a second opener here is
// in use at once, by the same answer and line as beside another process,
// whether it takes both folders, only the protected one beside a mutable
// folder of its own, or the folders through symbolic links; afterwards
// another process is still refused the holder's locks, and the holder goes on
// with everything it had.
enum class SecondOpener { kSameFolders, kProtectedOnly, kThroughLinks };

struct HeldHereCase {
  const char* name;
  bool default_kind;
  SecondOpener second;
};

class GeneralizedCacheHeldHereTest : public ::testing::TestWithParam<HeldHereCase> {
 protected:
  std::string Mutable() const { return temp_.Join("mutable"); }
  std::string Protected() const { return temp_.Join("protected"); }

  GeneralizedCacheSettings SecondSettings() const {
    GeneralizedCacheSettings settings;
    settings.disk_path_mutable = Mutable();
    settings.disk_path_protected = Protected();
    switch (GetParam().second) {
      case SecondOpener::kSameFolders:
        break;
      case SecondOpener::kProtectedOnly:
        settings.disk_path_mutable = temp_.Join("own");
        break;
      case SecondOpener::kThroughLinks:
        std::filesystem::create_directory_symlink(Mutable(), temp_.Join("mutable-link"));
        std::filesystem::create_directory_symlink(Protected(), temp_.Join("protected-link"));
        settings.disk_path_mutable = temp_.Join("mutable-link");
        settings.disk_path_protected = temp_.Join("protected-link");
        break;
    }
    return settings;
  }

  tesk::test::TempDirectory temp_;
};

/// Whether another process gets the database lock of `folder`. The child
/// waits at a gate once it holds the lock, so it never outlives the check.
bool AnotherProcessGetsTheLock(const std::string& folder) {
  tesk::test::ChildProgram child;
  child.arguments = {TESK_TOOL_CACHE_FOLDER_HOLDER, "lock", folder};
  bool got = false;
  const auto watch = [&](const std::string& line) {
    got = got || line.rfind("holding ", 0) == 0;
    return got;
  };
  const tesk::test::WatchedOutcome outcome = RunWatchedChild(child, watch, std::chrono::seconds(60));
  EXPECT_TRUE(got || outcome.exit_code == 1) << "refused, not failed otherwise";
  return got;
}

TEST_P(GeneralizedCacheHeldHereTest, ASecondOpenerOfThisProcessIsInUseAndTheHolderKeepsItsLocks) {
  const HeldHereCase& held_here = GetParam();
  PrepareFolder(Mutable(), held_here.default_kind);
  PrepareFolder(Protected(), held_here.default_kind);
  GeneralizedCacheSettings settings;
  settings.disk_path_mutable = Mutable();
  settings.disk_path_protected = Protected();
  settings.max_file_size = 64 * 1024;
  GeneralizedCache holder(settings);
  ASSERT_EQ(holder.Open(), Error::kNone);
  ASSERT_TRUE(holder.Put("holder-before", Bytes("before"), GeneralizedCache::kDefaultExpiry));

  std::map<std::string, std::string> before = FolderFiles(Mutable());
  before.merge(FolderFiles(Protected()));
  {
    tesk::test::LogCapture log;
    GeneralizedCache second(SecondSettings());
    EXPECT_EQ(second.Open(), Error::kCacheIO);
    EXPECT_TRUE(log.Contains("in use by another process")) << "the log says why";
    EXPECT_FALSE(log.Contains("orrupt"));
    EXPECT_FALSE(log.Contains("trying r/o"));
    second.Close();
  }
  std::map<std::string, std::string> after = FolderFiles(Mutable());
  after.merge(FolderFiles(Protected()));
  EXPECT_EQ(after, before) << "the holder's files";
  EXPECT_FALSE(AnotherProcessGetsTheLock(Mutable())) << "the holder's mutable lock";
  EXPECT_FALSE(AnotherProcessGetsTheLock(Protected())) << "the holder's protected lock";

  // The holder's next steps, and what a later open finds.
  EXPECT_TRUE(holder.Put("holder-after", Bytes("after"), GeneralizedCache::kDefaultExpiry));
  EXPECT_TRUE(holder.DetachProtected() && holder.AttachProtected());
  holder.Close();
  GeneralizedCache later(settings);
  ASSERT_EQ(later.Open(), Error::kNone);
  const auto text = [&](const std::string& key) {
    const tesk::cache::SharedBytes bytes = later.Get(key);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
  };
  EXPECT_EQ(text("holder-before"), "before");
  EXPECT_EQ(text("holder-after"), "after");
  EXPECT_EQ(text("stored"), "stored");
}

INSTANTIATE_TEST_SUITE_P(
    SecondOpeners, GeneralizedCacheHeldHereTest,
    ::testing::Values(HeldHereCase{"OptimizedSameFolders", false, SecondOpener::kSameFolders},
                      HeldHereCase{"OptimizedProtectedOnly", false, SecondOpener::kProtectedOnly},
                      HeldHereCase{"OptimizedThroughLinks", false, SecondOpener::kThroughLinks},
                      HeldHereCase{"DefaultSameFolders", true, SecondOpener::kSameFolders},
                      HeldHereCase{"DefaultProtectedOnly", true, SecondOpener::kProtectedOnly},
                      HeldHereCase{"DefaultThroughLinks", true, SecondOpener::kThroughLinks}),
    [](const ::testing::TestParamInfo<HeldHereCase>& param) { return std::string(param.param.name); });

}  // namespace generalized_cache_in_use
}  // namespace
