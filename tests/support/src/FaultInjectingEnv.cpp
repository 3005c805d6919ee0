/*
 * Wraps a LevelDB environment so that chosen operations fail on demand. The overridden operations
 * ask Take first, which records the call and uses up a matching fault; without one the call goes
 * on to the target. Writable and sequential files are wrapped too, so their appends, syncs and
 * reads can fail after opening. The wrappers keep a plain pointer to this environment, which must
 * outlive them. One mutex guards the faults and records, and is released before the target is
 * called.
 */
#include "tests/support/FaultInjectingEnv.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace tesk::test {
namespace {

using Operation = FaultInjectingEnv::Operation;

leveldb::Status Injected(const std::string& name, int error_number = 0) {
  return leveldb::Status::IOError(name, error_number != 0 ? std::strerror(error_number) : "injected fault");
}

class FaultInjectingWritableFile : public leveldb::WritableFile {
 public:
  FaultInjectingWritableFile(FaultInjectingEnv* env, std::string name, leveldb::WritableFile* target)
      : env_(env), name_(std::move(name)), target_(target) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    bool torn = false;
    int error_number = 0;
    // The data is handed over so that a fault can depend on its content and FirstAppendHolding can
    // search it later.
    if (!env_->Take(Operation::kAppend, name_, &error_number, &torn, std::string_view(data.data(), data.size()))) {
      return target_->Append(data);
    }
    if (torn) {
      // A torn append leaves half its bytes behind, rounded down: 5 bytes leave 2. The flush
      // pushes them out of the target's buffer, and the caller still gets an error.
      target_->Append(leveldb::Slice(data.data(), data.size() / 2));
      target_->Flush();
    }
    return Injected(name_, error_number);
  }
  // Close and Flush are neither recorded nor able to fail by injection.
  leveldb::Status Close() override { return target_->Close(); }
  leveldb::Status Flush() override { return target_->Flush(); }
  leveldb::Status Sync() override {
    int error_number = 0;
    return env_->Take(Operation::kSync, name_, &error_number) ? Injected(name_, error_number) : target_->Sync();
  }

 private:
  FaultInjectingEnv* env_;
  std::string name_;
  std::unique_ptr<leveldb::WritableFile> target_;
};

class FaultInjectingSequentialFile : public leveldb::SequentialFile {
 public:
  FaultInjectingSequentialFile(FaultInjectingEnv* env, std::string name, leveldb::SequentialFile* target)
      : env_(env), name_(std::move(name)), target_(target) {}

  leveldb::Status Read(size_t n, leveldb::Slice* result, char* scratch) override {
    int error_number = 0;
    if (env_->Take(Operation::kRead, name_, &error_number)) {
      *result = leveldb::Slice();
      return Injected(name_, error_number);
    }
    return target_->Read(n, result, scratch);
  }
  leveldb::Status Skip(uint64_t n) override { return target_->Skip(n); }

 private:
  FaultInjectingEnv* env_;
  std::string name_;
  std::unique_ptr<leveldb::SequentialFile> target_;
};

}  // namespace

FaultInjectingEnv::FaultInjectingEnv(leveldb::Env* target) : leveldb::EnvWrapper(target) {}

// A negative `times` never runs out, because Take only counts down positive values; zero never
// matches.
void FaultInjectingEnv::Fail(Operation operation, std::string name_suffix, int times, int error_number) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{operation, std::move(name_suffix), times, error_number, 0, false, {}});
}

void FaultInjectingEnv::FailNth(Operation operation, std::string name_suffix, int nth, bool torn,
                                int error_number) {
  std::lock_guard lock(mutex_);
  // Stores how many matching calls pass first: nth = 3 skips two and fails the third. Values below
  // 1 act like 1.
  faults_.push_back(Fault{operation, std::move(name_suffix), 1, error_number, nth > 1 ? nth - 1 : 0, torn, {}});
}

void FaultInjectingEnv::FailAppendHolding(std::string name_suffix, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Fails once, torn, on the first matching append that contains `bytes`.
  faults_.push_back(Fault{Operation::kAppend, std::move(name_suffix), 1, 0, 0, true, std::move(bytes)});
}

int FaultInjectingEnv::Count(Operation operation, const std::string& name_suffix) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const Call& call : calls_) {
    // Calls that were made to fail count as well, since Take records before it decides.
    if (call.operation == operation && call.name.ends_with(name_suffix)) {
      ++count;
    }
  }
  return count;
}

// Numbers only appends to matching names and returns the position counted after the first `skip`
// of them, or 0 if none holds the bytes. With skip = 4 and the bytes in the 7th append, the answer
// is 3, which fits FailNth when that is armed after the first 4.
int FaultInjectingEnv::FirstAppendHolding(const std::string& name_suffix, const std::string& bytes, int skip) const {
  std::lock_guard lock(mutex_);
  int number = 0;
  for (const Call& call : calls_) {
    if (call.operation != Operation::kAppend || !call.name.ends_with(name_suffix)) {
      continue;
    }
    ++number;
    if (number > skip && call.data.find(bytes) != std::string::npos) {
      return number - skip;
    }
  }
  return 0;
}

void FaultInjectingEnv::Heal() {
  std::lock_guard lock(mutex_);
  // Only pending faults go; the call and removal records stay.
  faults_.clear();
}

std::vector<std::string> FaultInjectingEnv::Removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

bool FaultInjectingEnv::Take(Operation operation, const std::string& name, int* error_number, bool* torn,
                             std::string_view data) {
  std::lock_guard lock(mutex_);
  // Recorded before any fault is looked up, so both failed and forwarded calls are in the log.
  calls_.push_back(Call{operation, name, std::string(data)});
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->operation != operation || fault->times == 0 || !name.ends_with(fault->name_suffix)) {
      continue;
    }
    // The content is checked before the skip count, so appends without the bytes don't use up a
    // skip.
    if (!fault->holding.empty() && data.find(fault->holding) == std::string_view::npos) {
      continue;
    }
    if (fault->skip > 0) {
      // The search goes on after a skip, so one call can count down several faults, until one
      // fires and hides the call from those after it.
      --fault->skip;
      continue;
    }
    if (error_number != nullptr) {
      *error_number = fault->error_number;
    }
    if (torn != nullptr) {
      *torn = fault->torn;
    }
    // The outputs were copied above because erasing destroys the fault and invalidates the
    // iterator; the return follows at once.
    if (fault->times > 0 && --fault->times == 0) {
      faults_.erase(fault);
    }
    return true;
  }
  return false;
}

leveldb::Status FaultInjectingEnv::NewSequentialFile(const std::string& name, leveldb::SequentialFile** result) {
  int error_number = 0;
  if (Take(Operation::kNewSequentialFile, name, &error_number)) {
    *result = nullptr;
    return Injected(name, error_number);
  }
  // On success the wrapper takes ownership of the target's file and replaces it in `result`.
  const leveldb::Status status = target()->NewSequentialFile(name, result);
  if (status.ok()) {
    *result = new FaultInjectingSequentialFile(this, name, *result);
  }
  return status;
}

leveldb::Status FaultInjectingEnv::NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) {
  int error_number = 0;
  if (Take(Operation::kNewRandomAccessFile, name, &error_number)) {
    *result = nullptr;
    return Injected(name, error_number);
  }
  // Only the opening can fail here; the file is returned unwrapped, so its reads aren't
  // intercepted.
  return target()->NewRandomAccessFile(name, result);
}

leveldb::Status FaultInjectingEnv::NewWritableFile(const std::string& name, leveldb::WritableFile** result) {
  *result = nullptr;
  int error_number = 0;
  if (Take(Operation::kNewWritableFile, name, &error_number)) {
    return Injected(name, error_number);
  }
  // A local receives the target's file, so the caller sees either the wrapper or null.
  leveldb::WritableFile* file = nullptr;
  const leveldb::Status status = target()->NewWritableFile(name, &file);
  if (status.ok()) {
    *result = new FaultInjectingWritableFile(this, name, file);
  }
  return status;
}

leveldb::Status FaultInjectingEnv::RemoveFile(const std::string& name) {
  int error_number = 0;
  if (Take(Operation::kRemoveFile, name, &error_number)) {
    return Injected(name, error_number);
  }
  {
    std::lock_guard lock(mutex_);
    // Noted before the target is asked, so Removed also lists files whose removal the target then
    // refuses. Injected failures aren't listed.
    removed_.push_back(name);
  }
  return target()->RemoveFile(name);
}

leveldb::Status FaultInjectingEnv::GetFileSize(const std::string& name, uint64_t* size) {
  int error_number = 0;
  if (Take(Operation::kGetFileSize, name, &error_number)) {
    return Injected(name, error_number);
  }
  return target()->GetFileSize(name, size);
}

leveldb::Status FaultInjectingEnv::GetChildren(const std::string& dir, std::vector<std::string>* result) {
  int error_number = 0;
  if (Take(Operation::kGetChildren, dir, &error_number)) {
    return Injected(dir, error_number);
  }
  return target()->GetChildren(dir, result);
}

leveldb::Status FaultInjectingEnv::RenameFile(const std::string& from, const std::string& to) {
  int error_number = 0;
  // Faults match the new name, not the old one. LevelDB installs CURRENT by renaming a temporary
  // file, so a suffix of CURRENT catches that step.
  if (Take(Operation::kRenameFile, to, &error_number)) {
    return Injected(to, error_number);
  }
  return target()->RenameFile(from, to);
}

leveldb::Status FaultInjectingEnv::LockFile(const std::string& name, leveldb::FileLock** lock) {
  int error_number = 0;
  if (Take(Operation::kLockFile, name, &error_number)) {
    *lock = nullptr;
    return Injected(name, error_number);
  }
  return target()->LockFile(name, lock);
}

void FaultInjectingEnv::Schedule(void (*function)(void*), void* arg) {
  int error_number = 0;
  if (Take(Operation::kStartThread, {}, &error_number)) {
    // Schedule returns nothing, so the fault surfaces as an exception, as std::thread reports a
    // failed start; EAGAIN stands in when no error number was given.
    throw std::system_error(error_number != 0 ? error_number : EAGAIN, std::generic_category());
  }
  target()->Schedule(function, arg);
}

void FaultInjectingEnv::StartThread(void (*function)(void*), void* arg) {
  int error_number = 0;
  // Shares its operation with Schedule, so counts and skips cover both. The name is empty, so a
  // fault with a non-empty suffix never matches.
  if (Take(Operation::kStartThread, {}, &error_number)) {
    throw std::system_error(error_number != 0 ? error_number : EAGAIN, std::generic_category());
  }
  target()->StartThread(function, arg);
}

}  // namespace tesk::test
