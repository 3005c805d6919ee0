#pragma once

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/ArchiveWriter.h"
#include "platform/cache/optimized/IndexEntry.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/MemoryFileHandle.h"
#include "tests/support/TempDirectory.h"

namespace tesk::test {

/// A storage directory below a temporary folder, settings over a
/// fault-injecting file system and a fault-injecting database environment,
/// and helpers that look at or prepare the directory from outside.
class OnDiskStorageFixture : public ::testing::Test {
 public:
  using Kind = cache::OnDiskStorage::Kind;
  using StorageStatus = cache::StorageStatus;

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  /// What the five reserve files of a fresh storage add to its size.
  static constexpr std::uint64_t kReserve = 5 * 2097152;

 protected:
  OnDiskStorageFixture() {
    settings_.file_system = files_;
    settings_.disk_path_mutable = Dir();
    settings_.disk_path_protected = Dir();
  }

  /// The storage directory; its parent does not exist before an open.
  std::string Dir(const std::string& relative = {}) const {
    const std::string dir = temp_.Join("cache/storage");
    return relative.empty() ? dir : dir + "/" + relative;
  }

  std::unique_ptr<cache::OnDiskStorage> MakeStorage(Kind kind = Kind::Mutable) {
    return std::make_unique<cache::OnDiskStorage>(settings_, kind, &env_);
  }

  /// Opens and closes a writable storage of `kind`, leaving a complete
  /// directory behind.
  void Prepare(Kind kind = Kind::Mutable) {
    auto storage = MakeStorage(kind);
    ASSERT_EQ(storage->Open(cache::kOpenDefault).code, StorageStatus::kOk);
  }

  /// Writes records straight into the index database of the (closed)
  /// storage, creating it when missing.
  void WriteIndex(const std::map<std::string, std::string>& records) {
    std::filesystem::create_directories(Dir());
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, Dir(), &opened).ok());
    const std::unique_ptr<leveldb::DB> db(opened);
    for (const auto& [key, record] : records) {
      ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, record).ok());
    }
  }

  /// Every record of the (closed) storage's index database.
  std::map<std::string, std::string> ReadIndex() const {
    std::map<std::string, std::string> records;
    leveldb::DB* opened = nullptr;
    if (!leveldb::DB::Open(leveldb::Options(), Dir(), &opened).ok()) {
      ADD_FAILURE() << "index database does not open";
      return records;
    }
    const std::unique_ptr<leveldb::DB> db(opened);
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      records[it->key().ToString()] = it->value().ToString();
    }
    return records;
  }

  static std::string Record(char kind, const std::string& payload, std::int64_t expiry = kNever,
                            std::uint32_t value_size = 0) {
    return std::string(cache::IndexEntry::Encode(kind, expiry, value_size, payload).GetResult().Data());
  }

  /// The bytes the storage accounts for `key` with `record`.
  static std::uint64_t Accounted(const std::string& key, const std::string& record) {
    const auto entry = cache::IndexEntry::Decode(record);
    EXPECT_TRUE(entry.IsSuccessful());
    return cache::OnDiskStorage::EntryStorageSize(key, entry.GetResult());
  }

  /// The bytes of an archive file of `key` and `value`.
  static std::string ArchiveBytes(const std::string& key, const std::string& value, std::int64_t expiry = kNever) {
    auto file = std::make_shared<MemoryFileHandle>();
    cache::ArchiveWriter writer(file);
    EXPECT_EQ(writer.Add(key, std::make_shared<std::vector<std::uint8_t>>(value.begin(), value.end()), expiry).code,
              StorageStatus::kOk);
    EXPECT_EQ(writer.Flush().code, StorageStatus::kOk);
    return file->Bytes();
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  /// `size` bytes of `fill`.
  static cache::SharedBytes Bytes(std::size_t size, char fill = 'x') {
    return std::make_shared<std::vector<std::uint8_t>>(size, static_cast<std::uint8_t>(fill));
  }

  static std::string Text(const cache::SharedBytes& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
  }

  /// A storage of `kind`, opened with kOk.
  std::unique_ptr<cache::OnDiskStorage> OpenStorage(Kind kind = Kind::Mutable) {
    auto storage = MakeStorage(kind);
    const cache::CacheError opened = storage->Open();
    EXPECT_EQ(opened.code, StorageStatus::kOk) << opened.message;
    return storage;
  }

  /// The value of `key`, or the status's name.
  static std::string Value(cache::OnDiskStorage& storage, const std::string& key) {
    cache::SharedBytes value;
    std::int64_t expiry = 0;
    const cache::CacheError status = storage.Get(key, value, expiry);
    return status.code == StorageStatus::kOk ? Text(value) : cache::CacheErrorToString(status);
  }

  /// Every file below the directory with its content, and every folder.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir())) {
      const std::string relative = std::filesystem::relative(entry.path(), Dir()).string();
      files[relative] = entry.is_directory() ? std::string("<dir>") : ReadFile(entry.path().string());
    }
    return files;
  }

  TempDirectory temp_;
  std::shared_ptr<FaultInjectingFileSystem> files_ = std::make_shared<FaultInjectingFileSystem>();
  FaultInjectingEnv env_;
  cache::OptimizedCacheSettings settings_;
};

}  // namespace tesk::test
