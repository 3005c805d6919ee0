#pragma once

#include <leveldb/env.h>
#include <leveldb/status.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tesk::cache {

/// The environment an index database opens through. Unless it
/// checks paranoidly, leveldb skips a write-ahead log that it cannot open,
/// and the rest of one it cannot read, and then starts a new log and drops
/// the old one: a passing read fault would lose the log's records for good
/// (the journal of a protected folder among them).
/// Paranoid checks would also turn every damaged record and block into a
/// failed open, so this watches only the logs' opens and reads instead: once
/// one of them fails with an I/O error, every file the open would create
/// (the new log, a table of the replayed records, a new manifest) is refused
/// with that error, and the open fails as the read did before it has changed
/// anything of the folder. Reset before each open. Thread-safe.
class LogRecoveryEnv : public leveldb::EnvWrapper {
 public:
  explicit LogRecoveryEnv(leveldb::Env* target) : EnvWrapper(target) {}

  /// Forgets the failed read of an earlier open.
  void Reset() {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = leveldb::Status::OK();
  }

  /// The I/O error of the first log open or read that failed since the
  /// last Reset; OK when none did.
  leveldb::Status Failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

  leveldb::Status NewSequentialFile(const std::string& name, leveldb::SequentialFile** result) override {
    const leveldb::Status status = target()->NewSequentialFile(name, result);
    if (!IsLog(name)) {
      return status;
    }
    if (!status.ok()) {
      Note(status);
      return status;
    }
    *result = new WatchedFile(std::unique_ptr<leveldb::SequentialFile>(*result), *this);
    return status;
  }

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override {
    const leveldb::Status failure = Failure();
    if (!failure.ok()) {
      *result = nullptr;
      return failure;
    }
    return target()->NewWritableFile(name, result);
  }

  leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override {
    const leveldb::Status failure = Failure();
    if (!failure.ok()) {
      *result = nullptr;
      return failure;
    }
    return target()->NewAppendableFile(name, result);
  }

 private:
  /// A log being replayed: its failed reads are noted.
  class WatchedFile : public leveldb::SequentialFile {
   public:
    WatchedFile(std::unique_ptr<leveldb::SequentialFile> file, LogRecoveryEnv& env)
        : file_(std::move(file)), env_(env) {}

    leveldb::Status Read(size_t n, leveldb::Slice* result, char* scratch) override {
      const leveldb::Status status = file_->Read(n, result, scratch);
      if (!status.ok()) {
        env_.Note(status);
      }
      return status;
    }

    leveldb::Status Skip(uint64_t n) override {
      const leveldb::Status status = file_->Skip(n);
      if (!status.ok()) {
        env_.Note(status);
      }
      return status;
    }

   private:
    std::unique_ptr<leveldb::SequentialFile> file_;
    LogRecoveryEnv& env_;
  };

  static bool IsLog(const std::string& name) {
    constexpr const char kSuffix[] = ".log";
    constexpr std::size_t kLength = sizeof(kSuffix) - 1;
    return name.size() >= kLength && name.compare(name.size() - kLength, kLength, kSuffix) == 0;
  }

  /// Keeps the first I/O error; a log gone between the listing and its
  /// open is no read fault.
  void Note(const leveldb::Status& status) {
    if (!status.IsIOError()) {
      return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.ok()) {
      failure_ = status;
    }
  }

  mutable std::mutex mutex_;
  leveldb::Status failure_;
};

}  // namespace tesk::cache
