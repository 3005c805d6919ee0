/*
 * Wraps another file system and makes chosen calls fail, so a test can see how its caller copes
 * with a broken disk. Calls that take a path, and reads, appends and syncs on opened handles,
 * first go through Take, which counts them and may return a fault that replaces the real call.
 * Opens, removes, renames, appends and syncs that reached the target then go to Completed, which
 * may run a test's action. Faults, watches and counts share one mutex; the frozen clock is a
 * separate atomic.
 */
#include "tests/support/FaultInjectingFileSystem.h"

#include <algorithm>
#include <utility>

#include "platform/cache/FileSystemPosix.h"

namespace tesk::test {
namespace {

using cache::CacheError;
using Operation = FaultInjectingFileSystem::Operation;

/// A handle that asks its file system for faults before it reads, appends
/// or syncs.
class FaultInjectingHandle : public cache::FileHandle {
 public:
  FaultInjectingHandle(FaultInjectingFileSystem* owner, std::string path, std::shared_ptr<cache::FileHandle> target)
      : owner_(owner), path_(std::move(path)), target_(std::move(target)) {}

  std::uint64_t Size() override { return target_->Size(); }
  std::string GetFileName() const override { return target_->GetFileName(); }
  std::string GetDirectory() const override { return target_->GetDirectory(); }

  CacheError Read(std::uint64_t offset, std::size_t count, void* buffer, std::uint64_t& bytes_read) override {
    if (const auto fault = owner_->Take(Operation::kRead, path_)) {
      return fault->error;
    }
    return target_->Read(offset, count, buffer, bytes_read);
  }

  CacheError Append(std::size_t count, const void* buffer) override {
    if (const auto fault = owner_->Take(Operation::kAppend, path_)) {
      // A torn write: with partial_bytes 4 and count 10 the target gets the first 4 bytes, yet the
      // caller sees the error. The cap at count keeps the target from reading past the caller's
      // buffer.
      const std::size_t partial = std::min(fault->partial_bytes, count);
      if (partial > 0 && buffer != nullptr) {
        target_->Append(partial, buffer);
      }
      return fault->error;
    }
    const CacheError result = target_->Append(count, buffer);
    owner_->Completed(Operation::kAppend, path_);
    return result;
  }

  CacheError Sync() override {
    if (const auto fault = owner_->Take(Operation::kSync, path_)) {
      return fault->error;
    }
    const CacheError result = target_->Sync();
    owner_->Completed(Operation::kSync, path_);
    return result;
  }

 private:
  // Not owned. The file system must outlive its handles, because they call back into it for each
  // read, append and sync.
  FaultInjectingFileSystem* owner_;
  // The path given to OpenFile. A later rename does not change it, so faults and watches still
  // match this handle by its old name.
  std::string path_;
  std::shared_ptr<cache::FileHandle> target_;
};

}  // namespace

// A null target selects the real POSIX file system.
FaultInjectingFileSystem::FaultInjectingFileSystem(std::shared_ptr<cache::FileSystem> target)
    : target_(target ? std::move(target) : std::make_shared<cache::FileSystemPosix>()) {}

void FaultInjectingFileSystem::Fail(Operation operation, CacheError error, std::string path_part, int times,
                                    std::size_t partial_bytes) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{operation, std::move(error), std::move(path_part), times, partial_bytes});
}

// Drops pending faults and watches only; the call counts and a frozen clock stay as they are.
void FaultInjectingFileSystem::Heal() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  watches_.clear();
}

void FaultInjectingFileSystem::After(Operation operation, std::string path_part, std::function<void()> action,
                                     int count) {
  std::lock_guard lock(mutex_);
  watches_.push_back(Watch{operation, std::move(path_part), std::move(action), count});
}

// Blocks the operations that open or change files and leaves reads, size queries and iteration
// working. The new faults queue behind earlier ones, so a matching earlier fault is still taken
// first. Fail locks for each entry, so the mutex must not be held here.
void FaultInjectingFileSystem::Freeze() {
  const CacheError stopped(cache::StorageStatus::kIOError, "Disk stopped");
  for (const Operation operation : {Operation::kOpenFile, Operation::kRemoveFile, Operation::kRenameFile,
                                    Operation::kCreateDirectory, Operation::kRemoveDirectory, Operation::kAppend,
                                    Operation::kSync}) {
    Fail(operation, stopped);
  }
}

// Counts down the first watch that matches, and no other, even if the target's call returned an
// error. A watch with count 2 stays silent at the first match and fires at the second. A call
// replaced by a fault does not get here.
void FaultInjectingFileSystem::Completed(Operation operation, const std::string& path) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    for (auto watch = watches_.begin(); watch != watches_.end(); ++watch) {
      if (watch->operation != operation ||
          (!watch->path_part.empty() && path.find(watch->path_part) == std::string::npos)) {
        continue;
      }
      if (--watch->count == 0) {
        action = std::move(watch->action);
        watches_.erase(watch);
      }
      break;
    }
  }
  // Runs after the lock is released, so the action may itself call Fail, Freeze or Heal, which
  // take the same mutex.
  if (action) {
    action();
  }
}

int FaultInjectingFileSystem::Calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// Counts the call whether or not it will fail, then picks the first fault, in the order added,
// whose operation matches and whose path_part occurs in the path. An empty path_part matches any
// path. Null means the real call goes ahead.
std::unique_ptr<FaultInjectingFileSystem::Fault> FaultInjectingFileSystem::Take(Operation operation,
                                                                                const std::string& path) {
  std::lock_guard lock(mutex_);
  ++calls_[operation];
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->operation != operation || fault->times == 0 ||
        (!fault->path_part.empty() && path.find(fault->path_part) == std::string::npos)) {
      continue;
    }
    // Copied before the entry may be erased, so the caller can use the fault without the lock.
    auto taken = std::make_unique<Fault>(*fault);
    // A positive times is used up: 2 fails two calls and then the entry goes. A negative one is
    // not counted down and lasts until Heal.
    if (fault->times > 0 && --fault->times == 0) {
      faults_.erase(fault);
    }
    return taken;
  }
  return nullptr;
}

bool FaultInjectingFileSystem::Exists(const std::string& path) {
  return Take(Operation::kExists, path) ? false : target_->Exists(path);
}

std::uint64_t FaultInjectingFileSystem::GetFileSize(const std::string& path) {
  return Take(Operation::kGetFileSize, path) ? 0 : target_->GetFileSize(path);
}

CacheError FaultInjectingFileSystem::OpenFile(const std::string& path, std::shared_ptr<cache::FileHandle>& handle) {
  // Cleared first, so a failed open cannot leave the caller with an earlier handle.
  handle.reset();
  if (const auto fault = Take(Operation::kOpenFile, path)) {
    return fault->error;
  }
  std::shared_ptr<cache::FileHandle> opened;
  CacheError result = target_->OpenFile(path, opened);
  if (opened) {
    handle = std::make_shared<FaultInjectingHandle>(this, path, std::move(opened));
  }
  Completed(Operation::kOpenFile, path);
  return result;
}

CacheError FaultInjectingFileSystem::RemoveFile(const std::string& path) {
  if (const auto fault = Take(Operation::kRemoveFile, path)) {
    return fault->error;
  }
  const CacheError result = target_->RemoveFile(path);
  Completed(Operation::kRemoveFile, path);
  return result;
}

CacheError FaultInjectingFileSystem::RenameFile(const std::string& from, const std::string& to) {
  // Both names are searched as one text, so a path_part can match the source or the target. The
  // newline keeps it from matching across the end of one name and the start of the other.
  if (const auto fault = Take(Operation::kRenameFile, from + "\n" + to)) {
    return fault->error;
  }
  const CacheError result = target_->RenameFile(from, to);
  Completed(Operation::kRenameFile, from + "\n" + to);
  return result;
}

char FaultInjectingFileSystem::GetSeparator() const {
  return target_->GetSeparator();
}

CacheError FaultInjectingFileSystem::CreateDirectory(const std::string& path) {
  if (const auto fault = Take(Operation::kCreateDirectory, path)) {
    return fault->error;
  }
  return target_->CreateDirectory(path);
}

CacheError FaultInjectingFileSystem::RemoveDirectory(const std::string& path) {
  if (const auto fault = Take(Operation::kRemoveDirectory, path)) {
    return fault->error;
  }
  return target_->RemoveDirectory(path);
}

CacheError FaultInjectingFileSystem::IterateDirectory(const std::string& path, const FileCallback& callback,
                                                      bool descend, bool hint) {
  if (const auto fault = Take(Operation::kIterateDirectory, path)) {
    return fault->error;
  }
  return target_->IterateDirectory(path, callback, descend, hint);
}

std::int64_t FaultInjectingFileSystem::NowMicroseconds() {
  const std::int64_t frozen = frozen_micros_.load();
  return frozen >= 0 ? frozen : target_->NowMicroseconds();
}

void FaultInjectingFileSystem::FreezeClock() {
  std::int64_t expected = -1;
  // Only a running clock, marked by -1, is replaced, so a second freeze keeps the first time. The
  // time is cut to a whole second: 12345678 becomes 12000000.
  frozen_micros_.compare_exchange_strong(expected, target_->NowMicroseconds() / 1000000 * 1000000);
}

void FaultInjectingFileSystem::AdvanceClock(std::int64_t seconds) {
  // Ensures there is a fixed time to add to; adding to the -1 marker would give a false time.
  FreezeClock();
  frozen_micros_ += seconds * 1000000;
}

}  // namespace tesk::test
