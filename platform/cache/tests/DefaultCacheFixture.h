#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include "platform/cache/DefaultCache.h"
#include "tests/support/TempDirectory.h"

namespace tesk::test {

/// A default cache over a mutable folder in a fresh temporary directory,
/// on a clock that only the test moves.
class DefaultCacheFixture : public ::testing::Test {
 protected:
  using Records = std::map<std::string, std::string>;
  using OpenResult = cache::DefaultCache::OpenResult;

  static constexpr std::int64_t kNever = cache::DefaultCache::kDefaultExpiry;

  DefaultCacheFixture() {
    settings_.disk_path_mutable = temp_.Join("mutable");
    services_.now = [this] { return now_; };
  }

  std::unique_ptr<cache::DefaultCache> NewCache() const {
    return std::make_unique<cache::DefaultCache>(settings_, services_);
  }

  /// A new cache, opened; the open must succeed.
  std::unique_ptr<cache::DefaultCache> OpenCache() const {
    auto cache = NewCache();
    EXPECT_EQ(cache->Open(), cache::DefaultCache::OpenResult::Success);
    return cache;
  }

  static cache::SharedBytes Bytes(const std::string& text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }

  /// The value read, or "<message>" of the error.
  static std::string Text(const cache::KeyValueCache::ReadResponse& read) {
    if (!read.IsSuccessful()) {
      return "<" + read.GetError().GetMessage() + ">";
    }
    return std::string(read.GetResult()->begin(), read.GetResult()->end());
  }

  /// Every record of the database in `path`, which no cache may hold open.
  static Records Stored(const std::string& path) {
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(leveldb::Options(), path, &opened);
    EXPECT_TRUE(status.ok()) << status.ToString();
    std::unique_ptr<leveldb::DB> database(opened);
    Records records;
    if (database) {
      std::unique_ptr<leveldb::Iterator> iterator(database->NewIterator(leveldb::ReadOptions()));
      for (iterator->SeekToFirst(); iterator->Valid(); iterator->Next()) {
        records[iterator->key().ToString()] = iterator->value().ToString();
      }
    }
    return records;
  }

  /// Creates the database in `path` holding `records`.
  static void Seed(const std::string& path, const Records& records) {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, path, &opened).ok());
    std::unique_ptr<leveldb::DB> database(opened);
    leveldb::WriteBatch batch;
    for (const auto& [key, value] : records) {
      batch.Put(key, value);
    }
    ASSERT_TRUE(database->Write(leveldb::WriteOptions(), &batch).ok());
  }

  TempDirectory temp_;
  std::int64_t now_ = 1'700'000'000;
  cache::CacheSettings settings_;
  cache::DefaultCacheServices services_;
};

}  // namespace tesk::test
