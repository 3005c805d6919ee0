#pragma once

#include <string>

// The loader's hold on its working folder. Two loaders in one folder would
// share one cache (whose databases admit one opener) and write the same
// GeoJSON and raw files, so a run takes an exclusive lock on a file in the
// folder for its whole length, and a second run does not start.
//
// The lock is an advisory lock (flock) on "./.loader.lock", taken without
// waiting and dropped by the system when the process ends, however it ends.
// The file is made when missing and never removed: a removal would let a
// third run lock a new file while the second still holds the old one.
namespace sorv::maps::ulvo {

/// The lock file, relative to the working directory.
inline constexpr const char* kWorkFolderLockPath = "./.loader.lock";

class WorkFolderLock {
 public:
  enum class Outcome {
    kHeld,
    /// Another process holds the lock.
    kInUse,
    /// The lock file could not be made or locked; `Problem` says why.
    kFailed,
  };

  /// Tries to take the lock once.
  WorkFolderLock();
  /// Drops the lock.
  ~WorkFolderLock();

  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;

  Outcome GetOutcome() const { return outcome_; }
  /// For kFailed: the file and the system's reason.
  const std::string& Problem() const { return problem_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::kFailed;
  std::string problem_;
};

}  // namespace sorv::maps::ulvo
