/*
 * Checks what reads, writes and deletes answer, and that the answers agree with the records on
 * disk. A value is stored under its key, with a second record "<key>::expiry" when it has an
 * expiry, and the byte count is the sum of the keys and values of both. Expired records are hidden
 * at once but leave the disk when they are read. The tests close the cache before opening its
 * database directly, since LevelDB allows one owner at a time. Where a test repeats with other
 * values, it empties the storage between rounds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/tests/DefaultCacheFixture.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheType;
using tesk::cache::DefaultCache;
using tesk::cache::kEvictionNone;
using tesk::client::ErrorCode;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;

class DefaultCacheValuesTest : public tesk::test::DefaultCacheFixture {
 protected:
  std::string MutablePath() const { return *settings_.disk_path_mutable; }
};

// The room needed is reckoned as if an expiry record came along: the key twice, 8 bytes for
// "::expiry", 10 digits and the value. What is counted afterwards is what was really stored, here
// 5 + 60.
TEST_F(DefaultCacheValuesTest, FullCacheWithoutEvictionRefusesWrites) {
  settings_.eviction_policy = kEvictionNone;
  settings_.max_disk_storage = 100;
  auto cache = OpenCache();
  // 0 + 2 * 5 + 10 + 8 + 60 = 88 fits; 65 bytes are counted.
  ASSERT_TRUE(cache->Write("key01", Bytes(std::string(60, 'v')), kNever).IsSuccessful());
  EXPECT_EQ(cache->Size(CacheType::kMutable), 65u);

  // 65 + 88 = 153 does not.
  const auto refused = cache->Write("key02", Bytes(std::string(60, 'v')), kNever);
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), ErrorCode::kCacheIO);
  EXPECT_EQ(refused.GetError().GetMessage(), "Cache is full and eviction is disabled");
  EXPECT_EQ(cache->Size(CacheType::kMutable), 65u);

  // A refused value never reaches the memory tier: reads answer what the
  // disk holds, as Contains does.
  EXPECT_FALSE(cache->Write("key01", Bytes(std::string(90, 'n')), kNever).IsSuccessful());
  EXPECT_EQ(Text(cache->Read("key01")), std::string(60, 'v'));
  EXPECT_TRUE(cache->Contains("key01"));
  EXPECT_FALSE(cache->Read("key02").IsSuccessful());
  EXPECT_FALSE(cache->Contains("key02"));
  EXPECT_EQ(cache->Size(CacheType::kMutable), 65u);
}

TEST_F(DefaultCacheValuesTest, ExpiryRecordsOnDisk) {
  // Without a memory tier the reads below have to go through the stored records.
  settings_.max_memory_cache_size = 0;
  struct Case {
    const char* key;
    std::int64_t expiry;
    bool readable;
    Records stored_after_read;
  };
  const std::string in_a_minute = std::to_string(now_ + 60);
  const Case cases[] = {
      {"never", kNever, true, {{"never", "v"}}},
      {"minute", 60, true, {{"minute", "v"}, {"minute::expiry", in_a_minute}}},
      // Expiry 0 is now: stored, and purged by the next read.
      {"zero", 0, false, {}},
      {"past", -5, false, {}},
      // The sum passes the clock's range: it never reads as "no expiry".
      {"far", kNever - 1, true, {{"far", "v"}, {"far::expiry", std::to_string(kNever - 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto cache = OpenCache();
    ASSERT_TRUE(cache->Write(c.key, Bytes("v"), c.expiry).IsSuccessful());
    // The read comes before the size and the disk are looked at, because it is what purges the
    // expired cases.
    EXPECT_EQ(Text(cache->Read(c.key)), c.readable ? "v" : "<Resource not found>");
    EXPECT_EQ(cache->Contains(c.key), c.readable);
    // The count follows the records on disk.
    const auto size = cache->Size(CacheType::kMutable);
    cache.reset();
    const Records stored = Stored(MutablePath());
    EXPECT_EQ(stored, c.stored_after_read);
    std::uint64_t bytes = 0;
    for (const auto& [key, value] : stored) {
      bytes += key.size() + value.size();
    }
    // For "minute" that is 6 + 1 for the value record and 14 + 10 for the expiry record, 31 bytes
    // in all.
    EXPECT_EQ(size, bytes);
    // Leaves the storage empty, so that the next case compares against its own records alone.
    ASSERT_TRUE(OpenCache()->DeleteByPrefix("").IsSuccessful());
  }
}

TEST_F(DefaultCacheValuesTest, RecordsExpireWithTheClock) {
  auto cache = OpenCache();
  // The memory tier is on in this test, so the expiry has to hold there as well as on disk.
  ASSERT_TRUE(cache->Write("short", Bytes("v"), 1).IsSuccessful());
  ASSERT_TRUE(cache->Write("long", Bytes("w"), 100).IsSuccessful());
  EXPECT_TRUE(cache->Contains("short"));
  EXPECT_EQ(Text(cache->Read("short")), "v");

  now_ += 2;
  EXPECT_FALSE(cache->Contains("short"));
  EXPECT_EQ(Text(cache->Read("short")), "<Resource not found>");
  EXPECT_EQ(Text(cache->Read("long")), "w");
  cache.reset();
  // The clock has moved by 2 since the write, hence now_ - 2 as the time it was made.
  EXPECT_EQ(Stored(MutablePath()), (Records{{"long", "w"}, {"long::expiry", std::to_string(now_ - 2 + 100)}}));

  // After a reopen the expiry comes from the record.
  now_ += 100;
  cache = OpenCache();
  EXPECT_FALSE(cache->Contains("long"));
  EXPECT_EQ(Text(cache->Read("long")), "<Resource not found>");
  // The read purged both the value and its expiry record, so nothing is left to count.
  EXPECT_EQ(cache->Size(CacheType::kMutable), 0u);
}

TEST_F(DefaultCacheValuesTest, RewritesReplaceBytesAndExpiry) {
  // Both ways of keeping count are covered: with an eviction index, and without one.
  for (const auto policy : {tesk::cache::kEvictionLru, kEvictionNone}) {
    SCOPED_TRACE(static_cast<int>(policy));
    settings_.eviction_policy = policy;
    auto cache = OpenCache();
    // Without an index the count starts from the database's own estimate.
    const auto base = cache->Size(CacheType::kMutable);
    ASSERT_TRUE(cache->Write("k", Bytes("first value"), 10).IsSuccessful());
    ASSERT_TRUE(cache->Write("k", Bytes("second"), 10).IsSuccessful());
    // Has to delete the expiry record left by the write before it, or the value would still vanish
    // after 10 seconds.
    ASSERT_TRUE(cache->Write("k", Bytes("third"), kNever).IsSuccessful());
    // Counted once, as the records now on disk.
    EXPECT_EQ(cache->Size(CacheType::kMutable), base + 6);

    // Written without an expiry, it no longer expires.
    now_ += 20;
    // Twenty seconds on, the expiry of the first two writes would have passed.
    EXPECT_TRUE(cache->Contains("k"));
    EXPECT_EQ(Text(cache->Read("k")), "third");
    cache.reset();
    EXPECT_EQ(Stored(MutablePath()), (Records{{"k", "third"}}));
    // Removes the key so that the second policy starts without it; the clock stays where the first
    // round left it.
    ASSERT_TRUE(OpenCache()->Delete("k").IsSuccessful());
  }
}

TEST_F(DefaultCacheValuesTest, ProtectedRecordsOutliveTheirExpiry) {
  auto cache = OpenCache();
  ASSERT_TRUE(cache->Write("keep", Bytes("v"), 10).IsSuccessful());
  ASSERT_TRUE(cache->Protect({"keep"}));
  now_ += 100;
  // An expired record is normally purged by the read, but a protected one is served, and both its
  // records stay on disk.
  EXPECT_EQ(Text(cache->Read("keep")), "v");
  EXPECT_TRUE(cache->Contains("keep"));
  cache.reset();
  const Records stored = Stored(MutablePath());
  EXPECT_EQ(stored.count("keep"), 1u);
  EXPECT_EQ(stored.count("keep::expiry"), 1u);
}

TEST_F(DefaultCacheValuesTest, ExpiredProtectedStorageCopyFallsBackToMutable) {
  const std::string protected_path = temp_.Join("protected");
  // The database must exist before the cache opens it. "a" ran out one second ago, "b" has no
  // expiry record.
  Seed(protected_path, {{"a", "old"}, {"a::expiry", std::to_string(now_ - 1)}, {"b", "only"}});
  settings_.disk_path_protected = protected_path;
  auto cache = OpenCache();
  EXPECT_EQ(Text(cache->Read("a")), "<Resource not found>");
  EXPECT_FALSE(cache->Contains("a"));
  // The write goes to the mutable storage; the protected one keeps its old copy, as the last check
  // shows.
  ASSERT_TRUE(cache->Write("a", Bytes("new"), kNever).IsSuccessful());
  EXPECT_EQ(Text(cache->Read("a")), "new");
  EXPECT_EQ(Text(cache->Read("b")), "only");
  cache.reset();
  EXPECT_EQ(Stored(protected_path).at("a"), "old");
}

TEST_F(DefaultCacheValuesTest, InternalRecordsStayReadableAndOutOfEviction) {
  settings_.max_memory_cache_size = 0;
  settings_.max_disk_storage = 1000;
  auto cache = OpenCache();
  // Written first, so it would be the first to go if it were in the index like the tiles.
  ASSERT_TRUE(cache->Write("internal::politicalView", Bytes("IN"), kNever).IsSuccessful());
  // The tiles come to 2,110 bytes against a limit of 1,000, so earlier ones must leave to make
  // room.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cache->Write("tile" + std::to_string(i), Bytes(std::string(100, 'x')), kNever).IsSuccessful());
  }
  // Eviction ran several times; the internal record never went.
  EXPECT_EQ(Text(cache->Read("tile0")), "<Resource not found>");
  EXPECT_EQ(Text(cache->Read("internal::politicalView")), "IN");
  EXPECT_TRUE(cache->Contains("internal::politicalView"));

  // The index is built anew from the disk here, and the internal record must be found without
  // being made evictable.
  EXPECT_EQ(cache->Open(), DefaultCache::OpenResult::Success);
  EXPECT_EQ(Text(cache->Read("internal::politicalView")), "IN");
  EXPECT_TRUE(cache->Contains("internal::politicalView"));
  ASSERT_TRUE(cache->Delete("internal::politicalView").IsSuccessful());
  EXPECT_FALSE(cache->Contains("internal::politicalView"));
}

TEST_F(DefaultCacheValuesTest, DeleteOfProtectedAndAbsentKeys) {
  auto cache = OpenCache();
  ASSERT_TRUE(cache->Write("keep", Bytes("v"), kNever).IsSuccessful());
  ASSERT_TRUE(cache->Protect({"keep"}));
  LogCapture log;
  const auto refused = cache->Delete("keep");
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(refused.GetError().GetMessage(), "Precondition failed");
  EXPECT_TRUE(log.Contains("[INFO] DefaultCache - Remove() called on a protected key, ignoring, key='keep'"));
  // Remove gives the same outcome as Delete, as a plain bool without the reason.
  EXPECT_FALSE(cache->Remove("keep"));
  EXPECT_EQ(Text(cache->Read("keep")), "v");

  // Deleting a key that is not there counts as success, since the wanted state already holds.
  EXPECT_TRUE(cache->Delete("absent").IsSuccessful());
  EXPECT_TRUE(cache->Remove("absent"));
}

TEST_F(DefaultCacheValuesTest, DeleteWhoseValueRemovalFailsReportsIt) {
  FaultInjectingEnv env;
  services_.storage_env = &env;
  auto cache = OpenCache();
  ASSERT_TRUE(cache->Write("k", Bytes("v"), 60).IsSuccessful());
  // The value's removal fails, the expiry record's succeeds.
  env.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  LogCapture log;
  const auto outcome = cache->Delete("k");
  ASSERT_FALSE(outcome.IsSuccessful());
  EXPECT_EQ(outcome.GetError().GetErrorCode(), ErrorCode::kCacheIO);
  EXPECT_TRUE(log.Contains("PurgeDiskItem failed to remove key='k'"));
  EXPECT_TRUE(log.Contains("Remove() failed to purge item, key='k'"));
  // Still there, and the cache says so rather than hiding it until the
  // next open.
  EXPECT_EQ(Text(cache->Read("k")), "v");
  // The fault is used up, so trying again removes the value.
  EXPECT_TRUE(cache->Delete("k").IsSuccessful());
  EXPECT_EQ(Text(cache->Read("k")), "<Resource not found>");
}

TEST_F(DefaultCacheValuesTest, DeleteByPrefixKeepsProtectedRecordsAndTheirList) {
  auto cache = OpenCache();
  for (const char* key : {"a::1", "a::2", "b", "internal::x"}) {
    ASSERT_TRUE(cache->Write(key, Bytes("v"), 60).IsSuccessful());
  }
  ASSERT_TRUE(cache->Protect({"a::2"}));
  // Another write after Protect, so that the list is on disk before the deletions start.
  ASSERT_TRUE(cache->Write("c", Bytes("v"), kNever).IsSuccessful());

  ASSERT_TRUE(cache->DeleteByPrefix("a::").IsSuccessful());
  EXPECT_EQ(Text(cache->Read("a::1")), "<Resource not found>");
  EXPECT_EQ(Text(cache->Read("a::2")), "v");
  EXPECT_EQ(Text(cache->Read("b")), "v");

  // An empty prefix matches every key, internal ones included; what remains is what protection
  // covers.
  ASSERT_TRUE(cache->RemoveKeysWithPrefix(""));
  for (const char* key : {"b", "c", "internal::x"}) {
    EXPECT_EQ(Text(cache->Read(key)), "<Resource not found>") << key;
  }
  EXPECT_EQ(Text(cache->Read("a::2")), "v");
  const auto size = cache->Size(CacheType::kMutable);
  cache.reset();
  const Records stored = Stored(MutablePath());
  // The value of "a::2", its expiry record and the list: 5 + 22 + 40 = 67 bytes.
  EXPECT_EQ(stored.size(), 3u);
  std::uint64_t bytes = 0;
  for (const auto& [key, value] : stored) {
    bytes += key.size() + value.size();
  }
  EXPECT_EQ(size, bytes);
  // The list that protects them survives as well.
  EXPECT_TRUE(OpenCache()->IsProtected("a::2"));
}

TEST_F(DefaultCacheValuesTest, TextFormKeepsTheValueInMemory) {
  auto cache = OpenCache();
  int decoded = 0;
  // Adding 1000 marks decoded values: 42 comes from memory, 1042 from the stored text.
  const auto decoder = [&decoded](const std::string& text) {
    ++decoded;
    return boost::any(std::stoi(text) + 1000);
  };
  ASSERT_TRUE(cache->Put("n", boost::any(42), [] { return std::string("42"); }, kNever));
  EXPECT_EQ(boost::any_cast<int>(cache->Get("n", decoder)), 42);
  EXPECT_EQ(decoded, 0);
  // The byte form reads the stored text and leaves memory alone.
  EXPECT_EQ(Text(cache->Read("n")), "42");
  EXPECT_EQ(boost::any_cast<int>(cache->Get("n", decoder)), 42);

  cache.reset();
  // The new cache starts with empty memory. The first Get decodes the text and keeps the result,
  // so the second needs no decoding.
  cache = OpenCache();
  EXPECT_EQ(boost::any_cast<int>(cache->Get("n", decoder)), 1042);
  EXPECT_EQ(boost::any_cast<int>(cache->Get("n", decoder)), 1042);
  EXPECT_EQ(decoded, 1);
  // A missing key gives an empty boost::any, and the decoder is not called for it.
  EXPECT_TRUE(cache->Get("absent", decoder).empty());
  EXPECT_EQ(decoded, 1);
}

TEST_F(DefaultCacheValuesTest, ConcurrentCallersShareOneCache) {
  settings_.max_disk_storage = 20'000;
  // Values run from 300 to 445 bytes, so memory holds a handful at most and the threads keep
  // pushing one another's values out.
  settings_.max_memory_cache_size = 2'000;
  auto cache = OpenCache();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run. The clock
    // must not be moved until they have joined, as the cache reads now_ without a lock.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 150; ++i) {
        // 23 keys shared by four threads, so that they often meet on the same one.
        const std::string key = "k" + std::to_string((i * 7 + t) % 23);
        switch (i % 6) {
          case 0:
          case 1:
            // The results are ignored here and in the other calls: they depend on how the threads
            // interleave. What must hold in any order is checked after the join.
            cache->Write(key, Bytes(std::string(300 + i, 'x')), i % 4 == 0 ? 1 : kNever);
            break;
          case 2:
            cache->Read(key);
            break;
          case 3:
            cache->Protect({key});
            cache->Release({key});
            break;
          case 4:
            cache->Contains(key);
            cache->Delete(key);
            break;
          default:
            // Takes longer keys too: "k1" also removes "k10" to "k19".
            cache->DeleteByPrefix(key);
            break;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // The protected-key list that the last releases changed is stored with the
  // next write (or when the storage closes, as the reopening below does):
  // one more write stores it, so that the count taken here covers it.
  ASSERT_TRUE(cache->Write("settled", Bytes("x"), kNever).IsSuccessful());
  // The count still matches what a recount from disk finds.
  const auto size = cache->Size(CacheType::kMutable);
  EXPECT_EQ(cache->Open(), DefaultCache::OpenResult::Success);
  EXPECT_EQ(cache->Size(CacheType::kMutable), size);
}

}  // namespace
