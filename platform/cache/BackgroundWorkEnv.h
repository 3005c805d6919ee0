#pragma once

#include <leveldb/env.h>
#include <leveldb/status.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tesk::cache {

/// The environment a database opens through that runs the database's
/// background work (its compactions) on a thread of its own, one per
/// environment. leveldb's default environment starts its one thread at the
/// first work it is handed, inside whatever database call needed it: a
/// thread the system refuses there throws out of that call (an open, a
/// write, a compaction), leaves the database half made with its folder's
/// lock, and leaves that environment unable to schedule anything for the
/// rest of the process. Here Start asks for the thread before the database
/// is opened, and answers a refusal as an I/O error with the system's
/// reason; scheduling never makes a thread. The thread comes from the
/// wrapped environment's StartThread. As on leveldb's own thread, the work
/// runs one at a time in the order it was queued; the database relies on
/// that, and on work queued before its close being done before the
/// environment goes (the destructor runs what is queued, then returns).
/// Work that throws (out of memory in a compaction) ends the process at
/// once with one line on standard error naming the cause and "The
/// database's background work", then an abort: nobody could be answered,
/// and the folder is then as after a kill, which the database survives.
///
/// It also keeps the file locks it hands out, so that an open that threw
/// half-way can let go of the folder's lock. Thread-safe.
class BackgroundWorkEnv : public leveldb::EnvWrapper {
 public:
  explicit BackgroundWorkEnv(leveldb::Env* target) : EnvWrapper(target) {}
  /// Waits for the thread to end its work and stop: the databases over this
  /// environment are closed first.
  ~BackgroundWorkEnv() override;

  BackgroundWorkEnv(const BackgroundWorkEnv&) = delete;
  BackgroundWorkEnv& operator=(const BackgroundWorkEnv&) = delete;

  /// Starts the thread unless it runs. An I/O error naming the system's
  /// reason ("Resource temporarily unavailable") when it cannot be had; the
  /// next Start asks again.
  leveldb::Status Start();

  /// Queues the work for the thread; only after a Start that succeeded.
  void Schedule(void (*function)(void*), void* arg) override;
  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
  /// Gives back every lock handed out and not unlocked: the lock of a
  /// database whose open threw, which nothing else would ever release.
  void ReleaseLocks();
  /// After an open over this environment threw: drops the work queued and
  /// gives back the locks (ReleaseLocks), so that the environment can then
  /// be destroyed without waiting. The database that threw holds its own
  /// mutex for good, so work of its own would wait on it for ever; leveldb
  /// queues work only as the last step of an open that succeeded, so there
  /// is none, and the thread is idle. Throws nothing.
  void Abandon() noexcept;

 private:
  static void Run(void* self);
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable stopped_;
  std::deque<std::pair<void (*)(void*), void*>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::set<leveldb::FileLock*> locks_;
};

}  // namespace tesk::cache
