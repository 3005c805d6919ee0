#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <leveldb/write_batch.h>

#include "platform/cache/DiskCache.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::DiskCache;
using tesk::cache::kOpenDefault;
using tesk::cache::OnDiskStorage;
using tesk::cache::OptimizedCacheSettings;
using tesk::cache::SharedBytes;
using tesk::cache::StorageSettings;
using tesk::cache::StorageStatus;
using tesk::test::RefusedAllocations;
using tesk::test::TempDirectory;

// A child that waits for good is stopped by this alarm, which the tests
// below never take for an answer.
constexpr unsigned kHangSeconds = 20;
// Larger than a fresh memory table's first block: writing it allocates
// inside leveldb.
const std::string kLargeValue(10000, 'v');

// A death test's child runs the test again in a process of its own, which
// ends without its destructors: it works in the parent's folder, which the
// parent removes at the end, rather than leave one of its own behind.
class SharedFolder {
 public:
  SharedFolder() {
    const char* inherited = std::getenv(kVariable);
    if (inherited != nullptr) {
      path_ = inherited;
      return;
    }
    temp_.emplace();
    path_ = temp_->Path();
    setenv(kVariable, path_.c_str(), 1);
  }
  ~SharedFolder() {
    if (temp_) {
      unsetenv(kVariable);
    }
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  /// This is a death test's child, in its parent's folder.
  bool Inherited() const { return !temp_; }
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  static constexpr const char* kVariable = "LEVELDB_OUT_OF_MEMORY_TEST_FOLDER";
  std::optional<TempDirectory> temp_;
  std::string path_;
};

void Put(DiskCache& cache, const std::string& key, const std::string& value) {
  auto batch = std::make_unique<leveldb::WriteBatch>();
  batch->Put(key, value);
  cache.ApplyBatch(std::move(batch));
}

// Out of memory inside a call into leveldb on an open cache leaves a
// database that nobody can trust or close (its mutex may stay held, a
// writer stay queued): the process ends at once with one line naming out of
// memory and the call, rather than the caller's next call waiting for good.
TEST(LevelDbOutOfMemoryTest, OutOfMemoryInsideACallOnAnOpenCacheEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* line;
    void (*call)(DiskCache&);
  };
  for (const Case& c : {Case{"The cache database's Write",
                             [](DiskCache& cache) {
                               auto batch = std::make_unique<leveldb::WriteBatch>();
                               batch->Put("key", kLargeValue);
                               const RefusedAllocations limit(0);
                               cache.ApplyBatch(std::move(batch));
                             }},
                        Case{"The cache database's NewIterator", [](DiskCache& cache) {
                               const RefusedAllocations limit(0);
                               cache.Contains("key");
                             }}}) {
    SCOPED_TRACE(c.line);
    const SharedFolder folder;
    const std::string path = folder.Join("db");
    EXPECT_EXIT(
        {
          alarm(kHangSeconds);
          DiskCache cache;
          if (cache.Open(path, path, StorageSettings(), kOpenDefault, true) == DiskCache::OpenResult::Success) {
            try {
              c.call(cache);
            } catch (const std::bad_alloc&) {
            }
            // A caller that met the failure goes on with its cache.
            Put(cache, "other", "value");
            cache.Close();
          }
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGABRT),
        std::string(c.line) + ": out of memory \\(std::bad_alloc\\), ending the process\n");
  }
}

// Memory runs out at allocations of an optimized storage's open in turn
// (every seventh, leveldb's open and the reads that follow it among them):
// each open is answered (an error, or std::bad_alloc thrown), its storage
// closes and the folder opens and reads again in the same process; or the
// process ends at once naming out of memory. Never a hang.
TEST(LevelDbOutOfMemoryTest, AnOptimizedStorageOpenOutOfMemoryIsAnsweredOrEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SharedFolder folder;
  OptimizedCacheSettings settings;
  settings.disk_path_mutable = folder.Join("mutable");
  const SharedBytes stored = std::make_shared<std::vector<std::uint8_t>>(3, 7);
  if (!folder.Inherited()) {
    OnDiskStorage storage(settings, OnDiskStorage::Kind::Mutable);
    ASSERT_EQ(storage.Open().code, StorageStatus::kOk);
    ASSERT_EQ(storage.Put("key", stored, INT64_MAX).code, StorageStatus::kOk);
  }
  // The child exits 3 once an open met no refusal: the sweep is over.
  constexpr int kAllDone = 3;
  constexpr std::size_t kStride = 7;
  bool done = false;
  // Far more allocations than an open makes, should the sweep never end.
  constexpr std::size_t kAtMost = 50000;
  for (std::size_t allowed = 0; !done && allowed < kAtMost; allowed += kStride) {
    SCOPED_TRACE(allowed);
    const auto answered_or_ended = [&done](int status) {
      if (WIFEXITED(status)) {
        done = WEXITSTATUS(status) == kAllDone;
        return WEXITSTATUS(status) == 0 || done;
      }
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    };
    EXPECT_EXIT(
        {
          alarm(kHangSeconds);
          bool refused = false;
          {
            OnDiskStorage storage(settings, OnDiskStorage::Kind::Mutable);
            const RefusedAllocations limit(allowed);
            try {
              storage.Open();
            } catch (const std::bad_alloc&) {
            }
            refused = limit.AnyRefused();
          }
          OnDiskStorage again(settings, OnDiskStorage::Kind::Mutable);
          SharedBytes value;
          std::int64_t expiry = 0;
          const CacheError opened = again.Open();
          const bool reads = (opened.code == StorageStatus::kOk || opened.code == StorageStatus::kRepaired) &&
                             again.Get("key", value, expiry).code == StorageStatus::kOk && value && *value == *stored;
          std::fputs(reads ? "answered, opens again\n" : "answered, does not open again\n", stderr);
          std::_Exit(!reads ? 1 : refused ? 0 : kAllDone);
        },
        answered_or_ended, "answered, opens again\n|: out of memory \\(std::bad_alloc\\), ending the process\n");
  }
  EXPECT_TRUE(done);
}

}  // namespace
