/*
 * Gives tests an archive manager that works in a temporary directory through a file system whose
 * calls can be counted and made to fail. The constructor puts that file system into the settings
 * before it builds the manager, and the fixture keeps its own pointer to it. Static helpers look
 * at the directory directly with the standard library, past the manager. Others build and decode
 * the index records that refer to archives.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/IndexEntry.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempDirectory.h"

namespace tesk::test {

/// A storage directory with an archive store over a fault-injecting file
/// system, and the helpers its tests share.
class ArchiveStoreFixture : public ::testing::Test {
 public:
  using Operation = FaultInjectingFileSystem::Operation;

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  /// A stored record and what an operation answers for it.
  struct RecordCase {
    const char* name;
    std::string record;
    cache::StorageStatus code;
    const char* message;
  };

  // Creates the parent folders first, since opening a stream does not. The stream is a temporary,
  // so it is flushed and closed by the time the function returns, and an existing file is
  // replaced.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

 protected:
  ArchiveStoreFixture() {
    settings_.file_system = files_;
    manager_ = std::make_unique<cache::ArchiveManager>(settings_, dir_.Path());
  }

  // Without an argument this is the archive root; "8b/x" gives the path ARCHIVES/8b/x inside the
  // temporary directory.
  std::string Archives(const std::string& relative = {}) const {
    return relative.empty() ? dir_.Join("ARCHIVES") : dir_.Join("ARCHIVES/" + relative);
  }

  static cache::SharedBytes Bytes(const std::string& text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }

  // Null becomes "<null>" so that a missing value and an empty one compare as different.
  static std::string Text(const cache::SharedBytes& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
  }

  // A file that cannot be opened reads as an empty string; use Exists to tell it from an empty
  // file.
  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Counts through all subfolders and skips the folders themselves. The folder must exist, because
  // the iterator throws otherwise.
  static std::size_t CountFiles(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  /// The stored record of an archived value with this index path.
  static std::string Record(const std::string& index_path, char kind = 'p') {
    // The bytes are copied into a string of their own, so they outlive the temporary encode
    // result.
    return std::string(cache::IndexEntry::Encode(kind, kNever, 1, index_path).GetResult().Data());
  }

  /// Record() decoded; the entry views `record_`, so one entry at a time.
  const cache::IndexEntry& Entry(const std::string& index_path, char kind = 'p') {
    // The record has to be stored before it is decoded, and the next call overwrites it under the
    // entry returned earlier.
    record_ = Record(index_path, kind);
    entry_ = cache::IndexEntry::Decode(record_).MoveResult();
    return entry_;
  }

  /// Stores `value` under `key` and answers the index path.
  std::string Put(const std::string& key, const std::string& value, std::int64_t expiry = kNever) {
    std::string index_path;
    const cache::CacheError status = manager_->Put(key, Bytes(value), expiry, index_path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(status.code, cache::StorageStatus::kOk) << status.message;
    return index_path;
  }

  // Members are destroyed in reverse order, so the manager goes before the settings, the file
  // system and the directory it works on.
  TempDirectory dir_;
  std::shared_ptr<FaultInjectingFileSystem> files_ = std::make_shared<FaultInjectingFileSystem>();
  cache::OptimizedCacheSettings settings_;
  std::unique_ptr<cache::ArchiveManager> manager_;
  std::string record_;
  cache::IndexEntry entry_;
};

}  // namespace tesk::test
