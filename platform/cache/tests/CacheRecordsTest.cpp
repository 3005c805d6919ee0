/*
 * Pins the text form of cache errors and the default values of the settings structs. The objects
 * are built directly, so no cache or database is opened. Error texts run from a table of numeric
 * codes, and the default sizes are compared with literals, so a default changed in the headers
 * needs the same change here. The last case also checks that the fields shared by the settings
 * types survive a copy into the common type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheSettings.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/GeneralizedCacheSettings.h"
#include "platform/cache/OptimizedCacheSettings.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::CacheErrorToString;
using tesk::cache::CacheSettings;
using tesk::cache::StorageStatus;

TEST(CacheErrorTest, TextIsNameThenMessage) {
  struct Case {
    int code;
    std::string message;
    std::string text;
  };
  // The message follows " - " when there is one, except that kOk drops it: {1, "m"} gives plain
  // "kOk". Codes 0, 10 and 255 read as kUnknown and still carry their message if they have one.
  const Case cases[] = {
      {1, "m", "kOk"},
      {1, "", "kOk"},
      {2, "m", "kPreconditionFailed - m"},
      {3, "m", "kNotFound - m"},
      {3, "", "kNotFound"},
      {4, "m", "kCorrupted - m"},
      {5, "m", "kIOError - m"},
      {6, "m", "kInvalidArgument - m"},
      {7, "m", "kExpired - m"},
      {8, "m", "kRepaired - m"},
      {9, "disk full", "kNoSpaceLeft - disk full"},
      {10, "m", "kUnknown - m"},
      {0, "m", "kUnknown - m"},
      {0, "", "kUnknown"},
      {255, "", "kUnknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CacheErrorToString(CacheError(static_cast<StorageStatus>(c.code), c.message)), c.text);
  }
}

TEST(CacheErrorTest, DefaultIsOkWithoutMessage) {
  const CacheError error;
  EXPECT_EQ(error.code, StorageStatus::kOk);
  EXPECT_TRUE(error.message.empty());
  EXPECT_EQ(static_cast<int>(StorageStatus::kNoSpaceLeft), 9);
}

TEST(CacheSettingsTest, Defaults) {
  const CacheSettings settings;
  EXPECT_FALSE(settings.disk_path_mutable);
  // 32 MiB for the disk and for a chunk; further down, 2 MiB for a file and 1 MiB for the memory
  // cache.
  EXPECT_EQ(settings.max_disk_storage, 33554432u);
  EXPECT_EQ(settings.max_chunk_size, 33554432u);
  EXPECT_TRUE(settings.enforce_immediate_flush);
  EXPECT_EQ(settings.max_file_size, 2097152u);
  EXPECT_EQ(settings.max_memory_cache_size, 1048576u);
  EXPECT_EQ(settings.open_options, tesk::cache::kOpenDefault);
  EXPECT_EQ(settings.eviction_policy, tesk::cache::kEvictionLru);
  EXPECT_EQ(settings.compression, 1);
  EXPECT_FALSE(settings.disk_path_protected);

  EXPECT_EQ(static_cast<int>(tesk::cache::kOpenReadOnly | tesk::cache::kVerifyChecksums), 3);
  EXPECT_EQ(static_cast<int>(tesk::cache::CacheType::kProtected), 1);
}

TEST(CacheSettingsTest, DerivedSettingsKeepCommonFields) {
  tesk::cache::OptimizedCacheSettings optimized;
  EXPECT_EQ(optimized.file_system, nullptr);
  EXPECT_EQ(optimized.inline_value_limit, 65536u);
  EXPECT_TRUE(optimized.persist_protected_keys);
  EXPECT_FALSE(optimized.compatibility_mode);

  tesk::cache::GeneralizedCacheSettings generalized;
  EXPECT_FALSE(generalized.compatibility_mode);
  EXPECT_TRUE(generalized.persist_protected_keys);

  // The common part passes on unchanged to a cache that takes only it.
  generalized.disk_path_mutable = "/m";
  generalized.compression = 0;
  // Initialising the common type from the larger one takes over the shared fields, so values set
  // on the derived object must show up here.
  const CacheSettings common = generalized;
  EXPECT_EQ(common.disk_path_mutable, "/m");
  EXPECT_EQ(common.compression, 0);
}

}  // namespace
