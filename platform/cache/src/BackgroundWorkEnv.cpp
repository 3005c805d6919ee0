#include "platform/cache/BackgroundWorkEnv.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "platform/cache/LevelDbCall.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::cache {
namespace {

constexpr const char* kWhere = "The database's background work";

/// Runs one piece of leveldb's background work. Nobody waits for its
/// answer: leveldb keeps what a compaction meets in its own status, but
/// what it throws has nowhere to go, and the database it left half-way
/// holds its own mutex. So a throw ends the process at once, naming the
/// cause and where, as a crash does: the folders are then as after a kill,
/// which the databases survive.
void RunWork(void (*function)(void*), void* arg) noexcept {
  LevelDbCall(kWhere, [&] { function(arg); });
}

}  // namespace

BackgroundWorkEnv::~BackgroundWorkEnv() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  stopped_.wait(lock, [this] { return !running_; });
}

leveldb::Status BackgroundWorkEnv::Start() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
      return leveldb::Status::OK();
    }
    running_ = true;
  }
  std::exception_ptr failure;
  try {
    target()->StartThread(&BackgroundWorkEnv::Run, this);
    return leveldb::Status::OK();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // Marked first, with nothing to allocate: the text below may itself run
    // out of memory, and a destructor would then wait for a thread that
    // never started.
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  std::string reason;
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    reason = error.code().message();
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    reason = "out of memory (std::bad_alloc)";
  } catch (const std::exception& error) {
    reason = error.what();
  }
  return leveldb::Status::IOError("No thread for the database's background work", reason);
}

void BackgroundWorkEnv::Schedule(void (*function)(void*), void* arg) {
  const std::lock_guard<std::mutex> lock(mutex_);
  queue_.emplace_back(function, arg);
  wake_.notify_one();
}

void BackgroundWorkEnv::Run(void* self) { static_cast<BackgroundWorkEnv*>(self)->Work(); }

void BackgroundWorkEnv::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      break;
    }
    const auto [function, arg] = queue_.front();
    queue_.pop_front();
    lock.unlock();
    RunWork(function, arg);
    lock.lock();
  }
  // The last touch of this object: the destructor goes on once it holds
  // the mutex that this thread lets go of on its way out.
  running_ = false;
  stopped_.notify_all();
}

leveldb::Status BackgroundWorkEnv::LockFile(const std::string& name, leveldb::FileLock** lock) {
  const leveldb::Status status = target()->LockFile(name, lock);
  if (status.ok()) {
    const std::lock_guard<std::mutex> guard(mutex_);
    try {
      locks_.insert(*lock);
    } catch (...) {
      // A lock that could not be kept here would never be given back.
      target()->UnlockFile(*lock);
      *lock = nullptr;
      throw;
    }
  }
  return status;
}

leveldb::Status BackgroundWorkEnv::UnlockFile(leveldb::FileLock* lock) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    locks_.erase(lock);
  }
  return target()->UnlockFile(lock);
}

void BackgroundWorkEnv::Abandon() noexcept {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    queue_.clear();
  }
  ReleaseLocks();
}

void BackgroundWorkEnv::ReleaseLocks() {
  std::set<leveldb::FileLock*> held;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    held.swap(locks_);
  }
  for (leveldb::FileLock* lock : held) {
    target()->UnlockFile(lock);
  }
}

}  // namespace tesk::cache
