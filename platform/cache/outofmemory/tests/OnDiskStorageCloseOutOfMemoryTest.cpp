#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::OnDiskStorage;
using tesk::cache::OptimizedCacheSettings;
using tesk::cache::StorageStatus;
using tesk::test::RefusedAllocations;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// A storage goes in destructors (a server's caches, unwinding from out of
// memory): a close that meets out of memory still gives back the database
// and its folder, and keeps what was stored before.
TEST(OnDiskStorageCloseOutOfMemoryTest, ACloseOutOfMemoryGivesTheFolderBackAndKeepsWhatWasStored) {
  const tesk::test::TempDirectory temp;
  OptimizedCacheSettings settings;
  settings.disk_path_mutable = temp.Join("mutable");
  settings.max_disk_storage = 64u << 20;
  auto storage = std::make_unique<OnDiskStorage>(settings, OnDiskStorage::Kind::Mutable);
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  const auto value = std::make_shared<std::vector<std::uint8_t>>(100, 'x');
  ASSERT_EQ(storage->Put("p::1", value, kNever).code, StorageStatus::kOk);
  ASSERT_TRUE(storage->Protect({"p::"}));
  ASSERT_EQ(storage->Put("p::2", value, kNever).code, StorageStatus::kOk);
  {
    const RefusedAllocations none(0);
    EXPECT_NO_THROW(storage.reset());
  }
  auto again = std::make_unique<OnDiskStorage>(settings, OnDiskStorage::Kind::Mutable);
  const auto opened = again->Open();
  ASSERT_EQ(opened.code, StorageStatus::kOk) << opened.message;
  EXPECT_TRUE(again->Contains("p::1"));
}

}  // namespace
