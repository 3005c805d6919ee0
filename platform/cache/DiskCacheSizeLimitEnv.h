#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/cache/SizeCountingEnv.h"

namespace tesk::cache {

/// The environment of a read-write database with a size limit. It counts
/// the bytes of the database folder: the files present when it is made,
/// every byte appended through a file it created, minus every file removed
/// through it. Files opened for appending are not counted. Without
/// immediate flushing it creates no write-ahead log files: their writes are
/// dropped, and the owner flushes the database's memory table before it
/// closes the database so that an ordinary close loses nothing.
/// Everything else is forwarded. The counter changes only atomically.
class DiskCacheSizeLimitEnv : public SizeCountingEnv {
 public:
  DiskCacheSizeLimitEnv(leveldb::Env* target, const std::string& folder, bool enforce_immediate_flush);

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status RemoveFile(const std::string& name) override;
  leveldb::Status DeleteFile(const std::string& name) override;

  std::uint64_t Size() const override { return counter_.load(); }

  /// Bytes appended through one of its files.
  void Count(std::uint64_t bytes) { counter_.fetch_add(bytes); }

 private:
  /// Never below 0: a file that grew outside the count cannot wrap it.
  void Uncount(std::uint64_t bytes);

  std::atomic<std::uint64_t> counter_{0};
  bool enforce_immediate_flush_;
};

}  // namespace tesk::cache
