/*
 * Keeps a running byte total for a database folder, so that DiskCache::ApplyBatch can start a
 * compaction once Size() reaches its limit. The total starts from the files already there, grows
 * with appends and shrinks as files are removed; no write is refused here for its size. Without
 * immediate flush, log files are never created, which is why DiskCache::Close has the memory table
 * written out.
 */
#include "platform/cache/DiskCacheSizeLimitEnv.h"

#include <memory>
#include <vector>

namespace tesk::cache {

/// A file of the size-limit environment: counts what it appends. Without a
/// wrapped file (a dropped write-ahead log) it accepts and drops every
/// write.
class DiskCacheSizeLimitWritableFile : public leveldb::WritableFile {
 public:
  DiskCacheSizeLimitWritableFile(DiskCacheSizeLimitEnv* env, leveldb::WritableFile* file) : env_(env), file_(file) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    if (!file_) {
      return leveldb::Status::OK();
    }
    // Counted before the write, so bytes of a failed append stay in the total; dropped log data
    // returns above and never enters it.
    env_->Count(data.size());
    return file_->Append(data);
  }
  leveldb::Status Close() override { return file_ ? file_->Close() : leveldb::Status::OK(); }
  leveldb::Status Flush() override { return file_ ? file_->Flush() : leveldb::Status::OK(); }
  leveldb::Status Sync() override { return file_ ? file_->Sync() : leveldb::Status::OK(); }

 private:
  DiskCacheSizeLimitEnv* env_;
  std::unique_ptr<leveldb::WritableFile> file_;
};

DiskCacheSizeLimitEnv::DiskCacheSizeLimitEnv(leveldb::Env* target, const std::string& folder,
                                             bool enforce_immediate_flush)
    : SizeCountingEnv(target), enforce_immediate_flush_(enforce_immediate_flush) {
  std::vector<std::string> names;
  // A folder that can't be listed leaves the total as it was.
  if (!target->GetChildren(folder, &names).ok()) {
    return;
  }
  for (const std::string& name : names) {
    // The folder itself and its parent are no entries of it.
    if (name == "." || name == "..") {
      continue;
    }
    std::uint64_t size = 0;
    if (target->GetFileSize(folder + '/' + name, &size).ok()) {
      counter_ += size;
    }
  }
}

leveldb::Status DiskCacheSizeLimitEnv::NewWritableFile(const std::string& name, leveldb::WritableFile** result) {
  *result = nullptr;
  leveldb::Status status;
  leveldb::WritableFile* file = nullptr;
  // A skipped log leaves status at its default OK and file null, so leveldb still gets a usable
  // file object.
  if (enforce_immediate_flush_ || !name.ends_with(".log")) {
    status = target()->NewWritableFile(name, &file);
  }
  if (status.ok()) {
    *result = new DiskCacheSizeLimitWritableFile(this, file);
  }
  return status;
}

leveldb::Status DiskCacheSizeLimitEnv::RemoveFile(const std::string& name) {
  std::uint64_t size = 0;
  // The size must be read while the file still exists.
  if (target()->GetFileSize(name, &size).ok()) {
    Uncount(size);
  }
  return target()->RemoveFile(name);
}

leveldb::Status DiskCacheSizeLimitEnv::DeleteFile(const std::string& name) {
  return RemoveFile(name);
}

void DiskCacheSizeLimitEnv::Uncount(std::uint64_t bytes) {
  std::uint64_t current = counter_.load();
  // Stops at zero instead of wrapping: 100 less 150 gives 0. A failed exchange reloads current, so
  // the difference is worked out afresh.
  while (!counter_.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
  }
}

}  // namespace tesk::cache
