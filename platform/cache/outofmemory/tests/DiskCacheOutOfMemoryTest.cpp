#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include <leveldb/write_batch.h>

#include "platform/cache/DiskCache.h"
#include "platform/cache/HeldFolders.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::DiskCache;
using tesk::cache::HeldFolders;
using tesk::cache::kOpenDefault;
using tesk::cache::kOpenReadOnly;
using tesk::cache::OpenOptions;
using tesk::cache::StorageSettings;
using tesk::test::RefusedAllocations;
using tesk::test::TempDirectory;
using OpenResult = DiskCache::OpenResult;

// A database whose open threw is lost on purpose: leveldb, built without
// exceptions, left its own mutex held, so it can never be destroyed. What
// the scope allocated is no leak to report.
using UnreportedLeaks = tesk::test::UnreportedLeaks;

std::string Text(const DiskCache::ReadResult& read) {
  return read.IsSuccessful() ? std::string(read.GetResult()->begin(), read.GetResult()->end())
                             : "<" + read.GetError().GetMessage() + ">";
}

// Memory runs out at each allocation of an open in turn (a log to replay,
// a new log and manifest to write): the open fails, gives back what it took,
// and the same folder opens and reads in the same process once memory is
// back.
TEST(DiskCacheOutOfMemoryTest, AnOpenThatRunsOutGivesTheFolderBack) {
  struct Case {
    const char* name;
    OpenOptions options;
  };
  for (const Case& c : {Case{"writable", kOpenDefault}, Case{"read-only", kOpenReadOnly}}) {
    SCOPED_TRACE(c.name);
    TempDirectory temp;
    const std::string path = temp.Join("db");
    StorageSettings settings;
    {
      DiskCache cache;
      ASSERT_EQ(cache.Open(path, path, settings, kOpenDefault, true), OpenResult::Success);
      auto batch = std::make_unique<leveldb::WriteBatch>();
      batch->Put("key", "value");
      ASSERT_TRUE(cache.ApplyBatch(std::move(batch)).IsSuccessful());
    }
    for (std::size_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(allowed);
      bool refused = false;
      {
        DiskCache cache;
        OpenResult result = OpenResult::Fail;
        {
          const UnreportedLeaks unreported;
          const RefusedAllocations limit(allowed);
          result = cache.Open(path, path, settings, c.options, true);
          refused = limit.AnyRefused();
        }
        if (!refused) {
          EXPECT_EQ(result, OpenResult::Success);
        } else if (result != OpenResult::Success) {
          EXPECT_FALSE(HeldFolders::Holds(path));
        }
      }
      DiskCache again;
      ASSERT_EQ(again.Open(path, path, settings, kOpenDefault, true), OpenResult::Success);
      ASSERT_EQ(Text(again.Get("key")), "value");
      if (!refused) {
        break;
      }
    }
  }
}

}  // namespace
