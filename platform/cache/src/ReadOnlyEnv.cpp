#include "platform/cache/ReadOnlyEnv.h"

#include <cstdarg>

namespace tesk::cache {
namespace {

/// Accepts every write and keeps nothing.
class FakeWritableFile : public leveldb::WritableFile {
 public:
  leveldb::Status Append(const leveldb::Slice& /*data*/) override { return leveldb::Status::OK(); }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }
};

/// The database's info log of a read-only open: opening a log file would
/// create or truncate one in the folder.
class DiscardingLogger : public leveldb::Logger {
 public:
  void Logv(const char* /*format*/, std::va_list /*args*/) override {}
};

}  // namespace

leveldb::Status ReadOnlyEnv::NewWritableFile(const std::string& /*name*/, leveldb::WritableFile** result) {
  *result = new FakeWritableFile();
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::NewAppendableFile(const std::string& /*name*/, leveldb::WritableFile** result) {
  *result = new FakeWritableFile();
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::RemoveFile(const std::string& /*name*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::DeleteFile(const std::string& /*name*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::RemoveDir(const std::string& /*name*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::DeleteDir(const std::string& /*name*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::RenameFile(const std::string& /*from*/, const std::string& /*to*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::LockFile(const std::string& /*name*/, leveldb::FileLock** lock) {
  *lock = nullptr;
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::UnlockFile(leveldb::FileLock* /*lock*/) {
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::NewLogger(const std::string& /*name*/, leveldb::Logger** result) {
  *result = new DiscardingLogger();
  return leveldb::Status::OK();
}

}  // namespace tesk::cache
