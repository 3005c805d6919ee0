#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <leveldb/env.h>

namespace tesk::test {

/// A leveldb environment over another one (leveldb's default by default)
/// that fails the operations a test names with an I/O error, for faults a
/// root test cannot make with file modes. Files it creates fail their
/// appends or syncs the same way, and files it opens for sequential reading
/// their reads. It counts the calls it sees, so that a
/// test can run once cleanly and then fail each of those calls in turn.
/// Thread-safe: the database calls it from its own background thread too.
class FaultInjectingEnv : public leveldb::EnvWrapper {
 public:
  enum class Operation {
    kNewSequentialFile,
    kNewRandomAccessFile,
    kNewWritableFile,
    kRemoveFile,
    kGetFileSize,
    kGetChildren,
    kRenameFile,
    kLockFile,
    kAppend,
    kSync,
    /// A read of a file opened for reading from start to end (a log, the
    /// manifest, CURRENT).
    kRead,
    /// A thread the environment starts: StartThread's, and Schedule's (the
    /// default environment starts its one thread at the first scheduled
    /// work). A fault throws std::system_error with the fault's error
    /// number (EAGAIN when 0), as a refused thread does; names are empty.
    kStartThread,
  };

  explicit FaultInjectingEnv(leveldb::Env* target = leveldb::Env::Default());

  /// Makes `operation` fail with an I/O error on file names that end with
  /// `name_suffix` (every name when empty), `times` times (always when
  /// negative). The error says "injected fault", or the system's text for
  /// `error_number` when it is not 0, as leveldb reports a failed call.
  void Fail(Operation operation, std::string name_suffix = {}, int times = -1, int error_number = 0);
  /// Makes only the `nth` call (1 for the next) of `operation` on names
  /// ending with `name_suffix` fail, once, with the system's text for
  /// `error_number` when it is not 0 (ENOSPC for a full disk, say). A `torn`
  /// append first hands the first half of its bytes to the file, as a write
  /// the system cut short leaves them.
  void FailNth(Operation operation, std::string name_suffix, int nth, bool torn = false, int error_number = 0);
  /// Makes the first append to a name ending with `name_suffix` whose bytes
  /// hold `bytes` fail, once, as a torn write: what a refused write of one
  /// record looks like.
  void FailAppendHolding(std::string name_suffix, std::string bytes);
  /// The calls of `operation` on names ending with `name_suffix` seen so
  /// far, failed ones included.
  int Count(Operation operation, const std::string& name_suffix = {}) const;
  /// The number (1 for the first) of the first append to a name ending
  /// with `name_suffix` whose bytes hold `bytes`, counting only the appends
  /// to such names after the first `skip` of them; 0 when none did.
  int FirstAppendHolding(const std::string& name_suffix, const std::string& bytes, int skip = 0) const;
  /// Drops every fault.
  void Heal();
  /// Names of the files removed through this environment, in order.
  std::vector<std::string> Removed() const;

  leveldb::Status NewSequentialFile(const std::string& name, leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) override;
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status RemoveFile(const std::string& name) override;
  leveldb::Status GetFileSize(const std::string& name, uint64_t* size) override;
  leveldb::Status GetChildren(const std::string& dir, std::vector<std::string>* result) override;
  leveldb::Status RenameFile(const std::string& from, const std::string& to) override;
  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  void Schedule(void (*function)(void*), void* arg) override;
  void StartThread(void (*function)(void*), void* arg) override;

  /// Counts the call; true when a fault applies to it (and counts it as
  /// used). Its error number goes to `error_number` and whether it tears
  /// the write to `torn`, when given.
  bool Take(Operation operation, const std::string& name, int* error_number = nullptr, bool* torn = nullptr,
            std::string_view data = {});

 private:
  struct Fault {
    Operation operation;
    std::string name_suffix;
    int times;
    int error_number;
    /// Matching calls to let through before the fault applies.
    int skip = 0;
    bool torn = false;
    /// Applies only to appends whose bytes hold this, when not empty.
    std::string holding;
  };
  struct Call {
    Operation operation;
    std::string name;
    /// An append's bytes.
    std::string data;
  };

  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> removed_;
  std::vector<Call> calls_;
};

}  // namespace tesk::test
