#pragma once

#include <string>

#include <leveldb/env.h>

namespace tesk::cache {

/// leveldb's own environment (Env::Default) with file locks of its own, the
/// environment the caches open their folders through unless a caller gives
/// another. leveldb is built without exceptions: a std::bad_alloc inside its
/// LockFile leaves its process-wide table of locked files with its mutex
/// held, or with the file in it for good, and every later lock in the
/// process then waits for ever or is refused. Here the lock's memory is had
/// before the file is locked, and nothing is allocated while it is held.
///
/// The lock is the one leveldb takes (a write lock on the whole file through
/// fcntl), so other processes meet it as theirs, and its errors read as
/// leveldb's ("lock <file>: <the system's reason>"; a file that cannot be
/// opened is named bare). It keeps no table of its own: within the process
/// HeldFolders refuses a second holder. Thread-safe.
class SystemEnv : public leveldb::EnvWrapper {
 public:
  /// The one instance, never destroyed (caches closed at exit still unlock).
  /// Out of memory in its first making ends the process at once with
  /// "leveldb's default environment: out of memory (std::bad_alloc), ending
  /// the process" (see LevelDbCall): leveldb could not make it again.
  static leveldb::Env* Instance();

  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;

 private:
  SystemEnv() : EnvWrapper(leveldb::Env::Default()) {}
};

}  // namespace tesk::cache
