/*
 * Lays a memory overlay over a leveldb environment, so that a database can be opened while writes,
 * removals and renames leave the real files alone. `files_` maps a name to its memory file and
 * wins over the real one; `hidden_` holds real names that were removed or renamed away; a name in
 * neither goes to the target. Handles given out share their MemoryFile with the map, and all
 * memory files draw on one Budget. The environment's `mutex_` guards both name tables and is taken
 * before a file's own lock, never after it.
 */
#include "platform/cache/ReadOnlyEnv.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace tesk::cache {
namespace read_only_env {

/// The bytes all memory files of one environment may hold together.
struct Budget {
  explicit Budget(std::uint64_t bytes) : limit(bytes) {}

  // Reserves all the bytes or none. Comparing with `limit - bytes` keeps the sum from overflowing:
  // with a limit of 100 and 70 used, 30 passes since 70 > 70 is false, and 40 fails since 70 > 60.
  // A failed exchange reloads `now`, so the check runs again on the fresh count.
  bool Take(std::uint64_t bytes) {
    std::uint64_t now = used.load();
    do {
      if (bytes > limit || now > limit - bytes) {
        return false;
      }
    } while (!used.compare_exchange_weak(now, now + bytes));
    return true;
  }
  void Give(std::uint64_t bytes) { used.fetch_sub(bytes); }

  const std::uint64_t limit;
  std::atomic<std::uint64_t> used{0};
};

/// One file of the overlay: the first `backing_size` bytes of the real file
/// `backing` (none when it is empty), then the bytes written in memory.
class MemoryFile {
 public:
  MemoryFile(std::shared_ptr<Budget> budget, std::string backing, std::uint64_t backing_size)
      : budget_(std::move(budget)), backing_(std::move(backing)), backing_size_(backing_size) {}
  // Bytes return to the budget when the last holder lets go, so a removed file still counts while
  // a handle to it is open.
  ~MemoryFile() { budget_->Give(data_.size()); }

  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  leveldb::Status Append(const std::string& name, const leveldb::Slice& bytes) {
    // The budget is asked before anything is stored, so a refused append leaves the file as it
    // was.
    if (!budget_->Take(bytes.size())) {
      return leveldb::Status::IOError(name, "no memory left for the files of a read-only database");
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    data_.append(bytes.data(), bytes.size());
    return leveldb::Status::OK();
  }

  std::uint64_t Size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return backing_size_ + data_.size();
  }

  /// Up to `n` bytes from `offset` into `scratch`; fewer at the end.
  leveldb::Status Read(leveldb::Env& target, std::uint64_t offset, std::size_t n, leveldb::Slice* result,
                       char* scratch) const {
    // With 100 backing bytes and 50 in memory, a read of 30 from offset 90 takes 10 from the real
    // file and then, at 100, 20 from `data_`. `mutex_` is taken only for the second part: the
    // backing size is constant, and the real file is read without blocking appends.
    std::size_t got = 0;
    if (offset < backing_size_ && n > 0) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, backing_size_ - offset));
      leveldb::Status status = OpenBacking(target);
      leveldb::Slice part;
      if (status.ok()) {
        status = backing_file_->Read(offset, wanted, &part, scratch);
      }
      if (!status.ok()) {
        *result = leveldb::Slice();
        return status;
      }
      // A file may answer with a pointer into memory of its own; the result must be one run in
      // `scratch`, where the memory part follows.
      if (part.data() != scratch) {
        std::memcpy(scratch, part.data(), part.size());
      }
      got = part.size();
      // A short real read ends here: bytes from `data_` put after it would stand at the wrong
      // offset.
      if (got < wanted) {
        *result = leveldb::Slice(scratch, got);
        return leveldb::Status::OK();
      }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t at = offset + got;
    if (got < n && at >= backing_size_ && at - backing_size_ < data_.size()) {
      const std::uint64_t from = at - backing_size_;
      const std::size_t copied = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, data_.size() - from));
      std::memcpy(scratch + got, data_.data() + from, copied);
      got += copied;
    }
    *result = leveldb::Slice(scratch, got);
    return leveldb::Status::OK();
  }

 private:
  // Opened on the first read that needs it and then kept; after a failure the pointer stays null,
  // so the next read tries again.
  leveldb::Status OpenBacking(leveldb::Env& target) const {
    const std::lock_guard<std::mutex> lock(backing_mutex_);
    if (backing_file_) {
      return leveldb::Status::OK();
    }
    leveldb::RandomAccessFile* opened = nullptr;
    const leveldb::Status status = target.NewRandomAccessFile(backing_, &opened);
    backing_file_.reset(opened);
    return status;
  }

  std::shared_ptr<Budget> budget_;
  const std::string backing_;
  const std::uint64_t backing_size_;
  mutable std::mutex backing_mutex_;
  mutable std::unique_ptr<leveldb::RandomAccessFile> backing_file_;
  mutable std::mutex mutex_;
  std::string data_;
};

}  // namespace read_only_env

namespace {

using read_only_env::MemoryFile;

// Close, Flush and Sync have nothing to do: appended bytes are in the shared MemoryFile at once,
// visible to its readers.
class MemoryWritableFile : public leveldb::WritableFile {
 public:
  MemoryWritableFile(std::string name, std::shared_ptr<MemoryFile> file)
      : name_(std::move(name)), file_(std::move(file)) {}
  leveldb::Status Append(const leveldb::Slice& data) override { return file_->Append(name_, data); }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }

 private:
  std::string name_;
  std::shared_ptr<MemoryFile> file_;
};

class MemoryRandomAccessFile : public leveldb::RandomAccessFile {
 public:
  MemoryRandomAccessFile(leveldb::Env& target, std::shared_ptr<MemoryFile> file)
      : target_(target), file_(std::move(file)) {}
  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result, char* scratch) const override {
    return file_->Read(target_, offset, n, result, scratch);
  }

 private:
  leveldb::Env& target_;
  std::shared_ptr<MemoryFile> file_;
};

class MemorySequentialFile : public leveldb::SequentialFile {
 public:
  MemorySequentialFile(leveldb::Env& target, std::shared_ptr<MemoryFile> file)
      : target_(target), file_(std::move(file)) {}
  leveldb::Status Read(size_t n, leveldb::Slice* result, char* scratch) override {
    const leveldb::Status status = file_->Read(target_, position_, n, result, scratch);
    // A failed read gives an empty result, so the position stays.
    position_ += result->size();
    return status;
  }
  // Skipping past the end is no error; the next read then returns nothing.
  leveldb::Status Skip(uint64_t n) override {
    position_ += n;
    return leveldb::Status::OK();
  }

 private:
  leveldb::Env& target_;
  std::shared_ptr<MemoryFile> file_;
  std::uint64_t position_ = 0;
};

/// The database's info log of a read-only open: opening a log file would
/// create or truncate one in the folder.
class DiscardingLogger : public leveldb::Logger {
 public:
  void Logv(const char* /*format*/, std::va_list /*args*/) override {}
};

leveldb::Status Missing(const std::string& name) {
  return leveldb::Status::NotFound(name, "No such file or directory");
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

ReadOnlyEnv::ReadOnlyEnv(leveldb::Env* target, std::uint64_t memory_limit)
    : SizeCountingEnv(target), budget_(std::make_shared<read_only_env::Budget>(memory_limit)) {}

ReadOnlyEnv::~ReadOnlyEnv() = default;

std::uint64_t ReadOnlyEnv::MemoryLimitFor(leveldb::Env& target, const std::string& folder) {
  // The base is 4 MiB, plus four times each log and twice each manifest: a 1 MiB log and a 1 MiB
  // manifest give 4 + 4 + 2 = 10 MiB. A folder that cannot be listed gets the base alone, and a
  // file whose size cannot be read adds nothing.
  std::uint64_t limit = 4u << 20;
  std::vector<std::string> names;
  if (!target.GetChildren(folder, &names).ok()) {
    return limit;
  }
  for (const std::string& name : names) {
    const bool log = EndsWith(name, ".log");
    if (!log && name.rfind("MANIFEST-", 0) != 0) {
      continue;
    }
    std::uint64_t size = 0;
    if (target.GetFileSize(folder + "/" + name, &size).ok()) {
      limit += (log ? 4 : 2) * size;
    }
  }
  return limit;
}

std::uint64_t ReadOnlyEnv::MemoryUsed() const { return budget_->used.load(); }

// Callers of the methods ending in Locked must hold `mutex_`, which is not recursive.
std::shared_ptr<MemoryFile> ReadOnlyEnv::FindLocked(const std::string& name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : found->second;
}

bool ReadOnlyEnv::RealFileVisibleLocked(const std::string& name) {
  return hidden_.count(name) == 0 && target()->FileExists(name);
}

// The memory file starts as a view of the real one at its present size; nothing is copied, and
// appends go after that size.
leveldb::Status ReadOnlyEnv::BackedByLocked(const std::string& name, std::shared_ptr<MemoryFile>& file) {
  std::uint64_t size = 0;
  const leveldb::Status status = target()->GetFileSize(name, &size);
  if (status.ok()) {
    file = std::make_shared<MemoryFile>(budget_, name, size);
  }
  return status;
}

leveldb::Status ReadOnlyEnv::NewSequentialFile(const std::string& name, leveldb::SequentialFile** result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (std::shared_ptr<MemoryFile> file = FindLocked(name)) {
    *result = new MemorySequentialFile(*target(), std::move(file));
    return leveldb::Status::OK();
  }
  if (hidden_.count(name) != 0) {
    *result = nullptr;
    return Missing(name);
  }
  return target()->NewSequentialFile(name, result);
}

leveldb::Status ReadOnlyEnv::NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (std::shared_ptr<MemoryFile> file = FindLocked(name)) {
    *result = new MemoryRandomAccessFile(*target(), std::move(file));
    return leveldb::Status::OK();
  }
  if (hidden_.count(name) != 0) {
    *result = nullptr;
    return Missing(name);
  }
  return target()->NewRandomAccessFile(name, result);
}

// Starts empty whether or not the name exists: the new entry shadows a real file, and handles to
// an earlier memory file keep the old bytes.
leveldb::Status ReadOnlyEnv::NewWritableFile(const std::string& name, leveldb::WritableFile** result) {
  auto file = std::make_shared<MemoryFile>(budget_, std::string(), 0);
  const std::lock_guard<std::mutex> lock(mutex_);
  files_[name] = file;
  *result = new MemoryWritableFile(name, std::move(file));
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::NewAppendableFile(const std::string& name, leveldb::WritableFile** result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<MemoryFile> file = FindLocked(name);
  // A real file gets a backed entry when it is first opened for appending; a later open finds that
  // entry and goes on after its bytes.
  if (!file) {
    if (RealFileVisibleLocked(name)) {
      const leveldb::Status status = BackedByLocked(name, file);
      if (!status.ok()) {
        *result = nullptr;
        return status;
      }
    } else {
      file = std::make_shared<MemoryFile>(budget_, std::string(), 0);
    }
    files_[name] = file;
  }
  *result = new MemoryWritableFile(name, std::move(file));
  return leveldb::Status::OK();
}

bool ReadOnlyEnv::FileExists(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(name) != 0 || RealFileVisibleLocked(name);
}

leveldb::Status ReadOnlyEnv::GetChildren(const std::string& dir, std::vector<std::string>* result) {
  result->clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> real;
  const leveldb::Status status = target()->GetChildren(dir, &real);
  const std::string prefix = dir + "/";
  std::set<std::string> names;
  for (const std::string& name : real) {
    if (hidden_.count(prefix + name) == 0) {
      names.insert(name);
    }
  }
  bool in_memory = false;
  // Names are sorted, so the folder's entries lie together from the prefix on; those with a
  // further slash belong to subfolders.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (name.find('/') == std::string::npos) {
      names.insert(name);
      in_memory = true;
    }
  }
  // A folder the target cannot list still has children if memory files lie in it.
  if (!status.ok() && !in_memory) {
    return status;
  }
  result->assign(names.begin(), names.end());
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::RemoveFile(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool in_memory = files_.erase(name) != 0;
  // The memory file may have shadowed a real one of the same name; hiding that too keeps it from
  // showing again.
  const bool real = RealFileVisibleLocked(name);
  if (real) {
    hidden_.insert(name);
  }
  return in_memory || real ? leveldb::Status::OK() : Missing(name);
}

// Both spellings are overridden, since leveldb's base class implements each through the other.
leveldb::Status ReadOnlyEnv::DeleteFile(const std::string& name) { return RemoveFile(name); }

leveldb::Status ReadOnlyEnv::RemoveDir(const std::string& /*name*/) { return leveldb::Status::OK(); }

leveldb::Status ReadOnlyEnv::DeleteDir(const std::string& /*name*/) { return leveldb::Status::OK(); }

leveldb::Status ReadOnlyEnv::GetFileSize(const std::string& name, uint64_t* size) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const std::shared_ptr<MemoryFile> file = FindLocked(name)) {
    *size = file->Size();
    return leveldb::Status::OK();
  }
  if (hidden_.count(name) != 0) {
    *size = 0;
    return Missing(name);
  }
  return target()->GetFileSize(name, size);
}

leveldb::Status ReadOnlyEnv::RenameFile(const std::string& from, const std::string& to) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<MemoryFile> file = FindLocked(from);
  const bool real = RealFileVisibleLocked(from);
  if (!file) {
    if (!real) {
      return Missing(from);
    }
    const leveldb::Status status = BackedByLocked(from, file);
    if (!status.ok()) {
      return status;
    }
  }
  files_.erase(from);
  // Hiding the old name keeps the real file from reappearing there; a memory file backed by it
  // still reads it under that name through the target.
  if (real) {
    hidden_.insert(from);
  }
  // The entry under `to` replaces an earlier memory file and shadows a real one.
  files_[to] = std::move(file);
  return leveldb::Status::OK();
}

// Succeeds with a null lock and touches no file, so a lock held elsewhere does not stop the open;
// UnlockFile accepts that null.
leveldb::Status ReadOnlyEnv::LockFile(const std::string& /*name*/, leveldb::FileLock** lock) {
  *lock = nullptr;
  return leveldb::Status::OK();
}

leveldb::Status ReadOnlyEnv::UnlockFile(leveldb::FileLock* /*lock*/) { return leveldb::Status::OK(); }

leveldb::Status ReadOnlyEnv::NewLogger(const std::string& /*name*/, leveldb::Logger** result) {
  *result = new DiscardingLogger();
  return leveldb::Status::OK();
}

}  // namespace tesk::cache
