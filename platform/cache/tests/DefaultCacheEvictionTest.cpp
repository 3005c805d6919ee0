/*
 * Checks which records a cache drops when its mutable storage fills up, and that its byte count
 * stays exact while it does so. The tests fill a cache to a known size with records of known
 * length, then make one more write or a resize and compare the new size and the surviving keys.
 * Eviction starts at 90 % of the limit and goes down to 85 %, and it is decided before the new
 * record is added, so the triggering write comes on top of the reduced size. Limits and services
 * are set on the fixture before the cache is built from them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/tests/DefaultCacheFixture.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheType;
using tesk::cache::DefaultCache;
using tesk::cache::kEvictionNone;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;

/// "<prefix>00", "<prefix>01", ...
std::string Name(const char* prefix, int index) {
  // Two digits keep the names equally long, so "r00" to "r88" take 3 bytes each and the sizes
  // below come out exact.
  char name[16];
  std::snprintf(name, sizeof(name), "%s%02d", prefix, index);
  return name;
}

class DefaultCacheEvictionTest : public tesk::test::DefaultCacheFixture {
 protected:
  DefaultCacheEvictionTest() { settings_.max_disk_storage = 1'000'000; }

  /// Writes a record whose key and value together take `bytes`.
  static void WriteSized(DefaultCache& cache, const std::string& key, std::size_t bytes,
                         std::int64_t expiry = kNever) {
    // `bytes` must be at least the key's length, or the unsigned subtraction wraps. An expiry
    // record comes on top of `bytes`. A failed assertion leaves this helper, not the test that
    // called it.
    ASSERT_TRUE(cache.Write(key, Bytes(std::string(bytes - key.size(), 'x')), expiry).IsSuccessful()) << key;
  }
};

TEST_F(DefaultCacheEvictionTest, LeastRecentlyUsedGoFromNinetyDownToEightyFivePercent) {
  auto cache = OpenCache();
  WriteSized(*cache, "p", 1001);
  ASSERT_TRUE(cache->Protect({"p"}));
  for (int i = 0; i < 89; ++i) {
    WriteSized(*cache, Name("r", i), 10'000);
  }
  // 1,001 + 89 * 10,000 bytes, plus 37 for the stored list of protected keys, make 891,038, so
  // "fill" takes 8,961. Reading the size back saves the test from knowing about the list.
  WriteSized(*cache, "fill", 899'999 - cache->Size(CacheType::kMutable));
  ASSERT_EQ(cache->Size(CacheType::kMutable), 899'999u);

  // Just below 90 %: nothing goes.
  ASSERT_TRUE(cache->Write("y", Bytes(""), kNever).IsSuccessful());
  ASSERT_EQ(cache->Size(CacheType::kMutable), 900'000u);
  for (int i = 0; i < 89; ++i) {
    // Contains leaves the order of use alone. Had it refreshed these records, "fill" and "y" would
    // be the oldest and the sum below would not come to 850,000.
    ASSERT_TRUE(cache->Contains(Name("r", i))) << i;
  }

  // At 90 %: 50,000 bytes go, least recently used first; the record read
  // just before outlives the older ones.
  ASSERT_EQ(Text(cache->Read("r00")), std::string(9'997, 'x'));
  WriteSized(*cache, "w", 1'000);
  EXPECT_EQ(cache->Size(CacheType::kMutable), 850'000u + 1'000);
  EXPECT_TRUE(cache->Contains("r00"));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(cache->Contains(Name("r", i))) << i;
    EXPECT_EQ(Text(cache->Read(Name("r", i))), "<Resource not found>") << i;
  }
  EXPECT_TRUE(cache->Contains("r06"));
  EXPECT_EQ(Text(cache->Read("p")), std::string(1'000, 'x'));

  // The count matches a recount from disk.
  const auto size = cache->Size(CacheType::kMutable);
  // Opening an open cache again rebuilds the count from the stored records.
  EXPECT_EQ(cache->Open(), DefaultCache::OpenResult::Success);
  EXPECT_EQ(cache->Size(CacheType::kMutable), size);
}

TEST_F(DefaultCacheEvictionTest, ExpiredRecordsAloneGoWhenTheySuffice) {
  auto cache = OpenCache();
  for (int i = 0; i < 40; ++i) {
    // 10,000 bytes and an expiry record of 3 + 8 + 10 bytes.
    WriteSized(*cache, Name("e", i), 10'000, 10);
  }
  for (int i = 0; i < 50; ++i) {
    WriteSized(*cache, Name("l", i), 10'000);
  }
  const auto before = cache->Size(CacheType::kMutable);
  ASSERT_EQ(before, 40u * 10'021 + 50 * 10'000);

  // Past the 10 seconds of the "e" records; the "l" records have no expiry.
  now_ += 20;
  WriteSized(*cache, "w", 100);
  // 50,840 bytes to go: six expired records, nothing live.
  EXPECT_EQ(cache->Size(CacheType::kMutable), before - 6 * 10'021 + 100);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(cache->Contains(Name("l", i))) << i;
  }
  cache.reset();
  const Records stored = Stored(*settings_.disk_path_mutable);
  // 900,840 - 850,000 leaves 50,840 to free. Five records give 50,105, which is too little, so a
  // sixth goes. Among the expired ones the last written leave first, hence e34 to e39.
  for (int i = 34; i < 40; ++i) {
    EXPECT_EQ(stored.count(Name("e", i)), 0u) << i;
    EXPECT_EQ(stored.count(Name("e", i) + "::expiry"), 0u) << i;
  }
  EXPECT_EQ(stored.count("e33::expiry"), 1u);
}

TEST_F(DefaultCacheEvictionTest, RefusedBatchKeepsItsRecordsReadableAndEvictable) {
  // Declared before the cache, so that it outlives the cache that uses it.
  FaultInjectingEnv env;
  services_.storage_env = &env;
  settings_.max_disk_storage = 10'000;
  auto cache = OpenCache();
  for (int i = 0; i < 9; ++i) {
    WriteSized(*cache, Name("r", i), 1'000);
  }
  ASSERT_EQ(cache->Size(CacheType::kMutable), 9'000u);

  // The eviction batch is refused; the write itself goes through.
  env.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  LogCapture log;
  WriteSized(*cache, "w", 100);
  EXPECT_TRUE(log.Contains("MaybeEvictData(): failed to apply batch, error_code=12"));
  EXPECT_EQ(cache->Size(CacheType::kMutable), 9'100u);
  // Reading r01 rather than r00 leaves r00 the least recently used, which makes it the one to go
  // at the next write.
  EXPECT_EQ(Text(cache->Read("r01")), std::string(997, 'x'));

  // The next write evicts what the refused batch held.
  WriteSized(*cache, "v", 100);
  EXPECT_FALSE(cache->Contains("r00"));
  EXPECT_EQ(Text(cache->Read("r00")), "<Resource not found>");
  EXPECT_EQ(cache->Size(CacheType::kMutable), 9'100u - 1'000 + 100);
}

TEST_F(DefaultCacheEvictionTest, ResizeEvictsAtOnceInPortions) {
  settings_.max_disk_storage = 8u << 20;
  settings_.max_memory_cache_size = 0;
  auto cache = OpenCache();
  for (int i = 0; i < 64; ++i) {
    WriteSized(*cache, Name("r", i), 64 << 10);
  }
  const auto before = cache->Size(CacheType::kMutable);
  EXPECT_EQ(cache->Resize(16u << 20), 0u);
  EXPECT_EQ(cache->Size(CacheType::kMutable), before);

  LogCapture log;
  // 51 of the 64 records go, 3,342,336 bytes, and 13 stay with 851,968. That is more than 3 MiB,
  // so it takes at least four batches.
  const auto evicted = cache->Resize(1u << 20);
  EXPECT_EQ(cache->Size(CacheType::kMutable), before - evicted);
  // 0.85 of 1 MiB, one record past it at most.
  EXPECT_LE(before - evicted, 891'290u);
  EXPECT_GT(before - evicted, 891'290u - (64 << 10));
  // At most 1 MiB per batch, each followed by a compaction, and one more
  // after all of them.
  std::size_t compactions = 0;
  for (const std::string& line : log.Lines()) {
    compactions += line.find("Compact: Compacting database started") != std::string::npos;
  }
  EXPECT_GE(compactions, 4u);
  EXPECT_TRUE(cache->Contains("r63"));
  EXPECT_FALSE(cache->Contains("r00"));
}

TEST_F(DefaultCacheEvictionTest, ResizeWithoutIndexKeepsTheLimit) {
  settings_.eviction_policy = kEvictionNone;
  auto cache = OpenCache();
  EXPECT_EQ(cache->Resize(10), 0u);
  // 103 bytes would not fit a limit of 10, so the success shows that the old limit still holds.
  EXPECT_TRUE(cache->Write("key", Bytes(std::string(100, 'x')), kNever).IsSuccessful());
}

}  // namespace
