/*
 * Checks how protected keys are kept out of eviction, expiry and the byte limit's reach, and how
 * their list is stored. Protect and Release change the list in memory; it reaches the disk with
 * the next write or when the storage closes, and Open reads it back. An entry also covers the keys
 * beneath it, so "k" protects "k::sub". Several tests turn the memory tier off, so that a read
 * shows what is on disk, then shrink the cache to one byte to see which keys the eviction index
 * still holds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <boost/any.hpp>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/tests/DefaultCacheFixture.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheType;
using tesk::cache::DefaultCache;
using tesk::client::ErrorCode;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;

constexpr const char* kListKey = "internal::protected::protected_data";

class DefaultCacheProtectionTest : public tesk::test::DefaultCacheFixture {
 protected:
  // The values are 100 bytes long, and one expiry applies to the whole list of keys.
  void WriteAll(DefaultCache& cache, std::initializer_list<const char*> keys, std::int64_t expiry = kNever) {
    for (const char* key : keys) {
      ASSERT_TRUE(cache.Write(key, Bytes(std::string(100, 'x')), expiry).IsSuccessful()) << key;
    }
  }

  /// Evicts everything the index holds.
  static void EvictAll(DefaultCache& cache) { cache.Resize(1); }

  // Not a pure query: reading an expired, unprotected record purges it from the disk.
  static bool Readable(DefaultCache& cache, const std::string& key) { return cache.Read(key).IsSuccessful(); }
};

TEST_F(DefaultCacheProtectionTest, ListTravelsWithCloseAndLeavesWithTheLastRelease) {
  auto cache = OpenCache();
  ASSERT_TRUE(cache->Protect({"k"}));
  // False because "k" already covers it and nothing is added.
  EXPECT_FALSE(cache->Protect({"k::sub"}));
  // No record was written since Protect, so it is the close that stores the list.
  EXPECT_TRUE(cache->Close(CacheType::kMutable));
  EXPECT_FALSE(cache->IsProtected("k"));
  EXPECT_EQ(cache->Open(), DefaultCache::OpenResult::Success);
  EXPECT_TRUE(cache->IsProtected("k::sub"));
  // The list record is counted: its key and "k\0".
  const auto with_list = cache->Size(CacheType::kMutable);
  EXPECT_EQ(with_list, 35u + 2);

  ASSERT_TRUE(cache->Release({"k"}));
  EXPECT_FALSE(cache->IsProtected("k"));
  ASSERT_TRUE(cache->Write("a", Bytes("1"), kNever).IsSuccessful());
  // The write that adds "a" and its value, 2 bytes, also removes the list record of 37 bytes,
  // because the released key was its last entry.
  EXPECT_EQ(cache->Size(CacheType::kMutable), with_list + 2 - (2 + 35));
  cache.reset();
  EXPECT_EQ(Stored(*settings_.disk_path_mutable), (Records{{"a", "1"}}));
}

TEST_F(DefaultCacheProtectionTest, ProtectThatAddsEmptiesMemory) {
  auto cache = OpenCache();
  // Get calls the decoder when it has to go to the stored text, so the counter tells a memory hit
  // from a disk read.
  int decoded = 0;
  const auto decoder = [&decoded](const std::string&) {
    ++decoded;
    return boost::any(0);
  };
  const auto put = [&cache](const char* key) {
    ASSERT_TRUE(cache->Put(key, boost::any(1), [] { return std::string("1"); }, kNever));
  };
  put("a");
  // "b" is a new entry, and the memory tier is emptied as a whole: "a", which has nothing to do
  // with it, must be decoded again.
  ASSERT_TRUE(cache->Protect({"b"}));
  cache->Get("a", decoder);
  EXPECT_EQ(decoded, 1);

  put("c");
  // Nothing new is added this time, so "c" stays in memory and the counter does not move.
  EXPECT_FALSE(cache->Protect({"b"}));
  cache->Get("c", decoder);
  EXPECT_EQ(decoded, 1);
}

TEST_F(DefaultCacheProtectionTest, ProtectedEntryCoversKeysBeneathIt) {
  settings_.max_memory_cache_size = 0;
  auto cache = OpenCache();
  WriteAll(*cache, {"t", "t::child", "t::child::expiring", "other"});
  WriteAll(*cache, {"t::later"}, 60);
  // "t" is an indexed key itself; everything under it leaves the index too.
  ASSERT_TRUE(cache->Protect({"t"}));
  EvictAll(*cache);
  for (const char* key : {"t", "t::child", "t::child::expiring", "t::later"}) {
    EXPECT_TRUE(Readable(*cache, key)) << key;
  }
  EXPECT_FALSE(Readable(*cache, "other"));

  // Keys written under a protected entry never enter the index.
  WriteAll(*cache, {"t::new"});
  EvictAll(*cache);
  EXPECT_TRUE(Readable(*cache, "t::new"));
}

TEST_F(DefaultCacheProtectionTest, ReleasedKeysComeBackWithTheirExpiry) {
  settings_.max_memory_cache_size = 0;
  auto cache = OpenCache();
  WriteAll(*cache, {"k::short"}, 10);
  WriteAll(*cache, {"k::long"}, 1000);
  ASSERT_TRUE(cache->Protect({"k::"}));
  // "k::short" ran out 90 seconds ago but stays readable while protected; "k::long" has 900
  // seconds left.
  now_ += 100;
  EXPECT_TRUE(Readable(*cache, "k::short"));
  ASSERT_TRUE(cache->Release({"k::"}));
  // Expired by its record: the read purges it.
  EXPECT_FALSE(cache->Contains("k::short"));
  EXPECT_FALSE(Readable(*cache, "k::short"));
  EXPECT_TRUE(Readable(*cache, "k::long"));
  // Indexed again, so evictable again.
  EvictAll(*cache);
  EXPECT_FALSE(Readable(*cache, "k::long"));
}

TEST_F(DefaultCacheProtectionTest, ReleaseRefusedPartWayKeepsWhatItReleasedUsable) {
  settings_.max_memory_cache_size = 0;
  auto cache = OpenCache();
  WriteAll(*cache, {"k1", "p::sub"});
  ASSERT_TRUE(cache->Protect({"k1", "p"}));
  LogCapture log;
  // Keys are released in the order given. "k1" goes through, then "p::sub" is refused because the
  // entry is "p", and the call returns false without protecting "k1" again.
  EXPECT_FALSE(cache->Release({"k1", "p::sub"}));
  EXPECT_TRUE(log.Contains("Prefix is stored for key='p::sub', prefix='p'"));
  EXPECT_FALSE(cache->IsProtected("k1"));
  EXPECT_TRUE(cache->IsProtected("p::sub"));
  EXPECT_TRUE(Readable(*cache, "k1"));
  EXPECT_TRUE(cache->Contains("k1"));
  EvictAll(*cache);
  EXPECT_FALSE(Readable(*cache, "k1"));
  EXPECT_TRUE(Readable(*cache, "p::sub"));
}

TEST_F(DefaultCacheProtectionTest, ListOfAFailedWriteIsStoredByTheNextOne) {
  FaultInjectingEnv env;
  services_.storage_env = &env;
  auto cache = OpenCache();
  ASSERT_TRUE(cache->Protect({"k"}));
  // The list travels in the same write as "a", so this one failure loses both on disk, while the
  // list stays pending in memory.
  env.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  const auto failed = cache->Write("a", Bytes("1"), kNever);
  ASSERT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetErrorCode(), ErrorCode::kCacheIO);
  EXPECT_EQ(cache->Size(CacheType::kMutable), 0u);

  ASSERT_TRUE(cache->Write("b", Bytes("2"), kNever).IsSuccessful());
  EXPECT_EQ(cache->Size(CacheType::kMutable), 2u + 35 + 2);
  cache.reset();
  // The explicit length keeps the zero byte that ends the entry; without it the string would stop
  // at "k".
  EXPECT_EQ(Stored(*settings_.disk_path_mutable), (Records{{"b", "2"}, {kListKey, std::string("k\0", 2)}}));
}

// A list that does not read (its table cannot be opened: no descriptor
// left) is never taken for an empty one, to be written back short: the open
// fails, the stored list stays as it was, and the next open reads it.
TEST_F(DefaultCacheProtectionTest, AListThatDoesNotReadFailsTheOpenAndStaysAsItWas) {
  FaultInjectingEnv env;
  services_.storage_env = &env;
  {
    auto cache = OpenCache();
    WriteAll(*cache, {"p::1", "p::2", "other"});
    ASSERT_TRUE(cache->Protect({"p::"}));
  }
  // The next open writes the log out as a table file.
  OpenCache();
  const std::string path = *settings_.disk_path_mutable;
  const Records before = Stored(path);
  ASSERT_EQ(before.count(kListKey), 1u);

  env.Fail(FaultInjectingEnv::Operation::kNewRandomAccessFile, ".ldb", -1, EMFILE);
  LogCapture log;
  // NewCache, since OpenCache expects the open to succeed.
  auto cache = NewCache();
  EXPECT_EQ(cache->Open(), DefaultCache::OpenResult::OpenDiskPathFailure);
  EXPECT_TRUE(log.Contains("Failed to read the protected keys"));
  EXPECT_TRUE(log.Contains(std::strerror(EMFILE)));
  // Protecting on a cache that failed to open must be refused, or a list holding just "q::" could
  // replace the stored one.
  EXPECT_FALSE(cache->Protect({"q::"}));
  // LevelDB lets one owner hold a database at a time, so the cache must go before the records are
  // read directly.
  cache.reset();
  env.Heal();
  EXPECT_EQ(Stored(path), before);

  cache = OpenCache();
  EXPECT_TRUE(cache->IsProtected("p::1"));
  EXPECT_TRUE(Readable(*cache, "other"));
}

}  // namespace
