#pragma once

#include <cstdint>
#include <string>

#include "platform/cache/SizeCountingEnv.h"

namespace tesk::cache {

/// The environment of a read-only database: the database opens and reads
/// its files, while nothing it writes, renames or removes reaches the disk.
/// New and appended files swallow their writes, its info log goes nowhere,
/// renames, removals, locks and unlocks answer OK and do nothing. Dropping
/// removals matters: a compaction the database starts by itself writes its
/// new tables nowhere, and must not then delete the real ones. Everything
/// else is forwarded. Its Size is always 0.
class ReadOnlyEnv : public SizeCountingEnv {
 public:
  explicit ReadOnlyEnv(leveldb::Env* target) : SizeCountingEnv(target) {}

  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name, leveldb::WritableFile** result) override;
  leveldb::Status RemoveFile(const std::string& name) override;
  leveldb::Status DeleteFile(const std::string& name) override;
  leveldb::Status RemoveDir(const std::string& name) override;
  leveldb::Status DeleteDir(const std::string& name) override;
  leveldb::Status RenameFile(const std::string& from, const std::string& to) override;
  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
  leveldb::Status NewLogger(const std::string& name, leveldb::Logger** result) override;

  std::uint64_t Size() const override { return 0; }
};

}  // namespace tesk::cache
