#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cache/SizeCountingEnv.h"

namespace tesk::cache {

namespace read_only_env {
class MemoryFile;
struct Budget;
}  // namespace read_only_env

/// The environment of a read-only database: the database opens, recovers
/// and reads as a writable one would, while nothing it writes, renames or
/// removes reaches the disk.
///
/// What the database writes lives in memory, over the real folder: files it
/// creates (the tables and manifest its recovery writes from the write-ahead
/// logs, CURRENT) are read back from memory; a real file it opens for
/// appending reads as the real bytes it had then followed by the appended
/// ones; renames move memory files, and a real file renamed or removed is
/// hidden from this environment only. FileExists, GetFileSize, GetChildren
/// and the readers see that view. So a database left by a killed writer
/// shows every record of its logs, and a compaction it starts by itself
/// replaces real tables in memory only. Locks are not taken (the folder's
/// owner may hold it); the info log goes nowhere; directories are never
/// removed. Its Size is always 0.
///
/// Memory: every byte written counts against `memory_limit`, and a write
/// past it fails with an I/O error (a failed recovery fails the open; a
/// failed compaction leaves the database readable as it was). Recovery
/// writes a table per write_buffer_size of replayed log at most (with
/// reuse_logs the last log stays in the database's memory table instead)
/// and a manifest no larger than the one it replaces plus its edits;
/// MemoryLimitFor gives a limit that fits that with room to spare. Memory
/// of a removed file is freed once no reader holds it.
///
/// Thread-safe: the database calls it from its own background thread too.
/// The target is not owned and must outlive it and every file it hands out.
class ReadOnlyEnv : public SizeCountingEnv {
 public:
  ReadOnlyEnv(leveldb::Env* target, std::uint64_t memory_limit);
  ~ReadOnlyEnv() override;

  /// A memory limit for opening the database in `folder`: four times the
  /// bytes of its write-ahead logs, twice those of its manifests, and 4 MiB.
  static std::uint64_t MemoryLimitFor(leveldb::Env& target, const std::string& folder);

  leveldb::Status NewSequentialFile(const std::string& name, leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) override;
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override;
  bool FileExists(const std::string& name) override;
  leveldb::Status GetChildren(const std::string& dir, std::vector<std::string>* result) override;
  leveldb::Status RemoveFile(const std::string& name) override;
  leveldb::Status DeleteFile(const std::string& name) override;
  leveldb::Status RemoveDir(const std::string& name) override;
  leveldb::Status DeleteDir(const std::string& name) override;
  leveldb::Status GetFileSize(const std::string& name, uint64_t* size) override;
  leveldb::Status RenameFile(const std::string& from, const std::string& to) override;
  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
  leveldb::Status NewLogger(const std::string& name, leveldb::Logger** result) override;

  std::uint64_t Size() const override { return 0; }

  /// Bytes written into memory files that are still alive.
  std::uint64_t MemoryUsed() const;

 private:
  using MemoryFile = read_only_env::MemoryFile;

  /// The memory file `name`, or null. Caller holds mutex_.
  std::shared_ptr<MemoryFile> FindLocked(const std::string& name) const;
  /// A real file that this environment has not hidden. Caller holds mutex_.
  bool RealFileVisibleLocked(const std::string& name);
  /// A memory file that starts with the real file `name` as it is now.
  leveldb::Status BackedByLocked(const std::string& name, std::shared_ptr<MemoryFile>& file);

  std::shared_ptr<read_only_env::Budget> budget_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MemoryFile>> files_;
  /// Real files removed or renamed away through this environment.
  std::set<std::string> hidden_;
};

}  // namespace tesk::cache
