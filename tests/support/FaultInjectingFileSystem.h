#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cache/FileSystem.h"

namespace tesk::test {

/// A FileSystem over another one (the real one by default) that fails the
/// operations a test names, for the faults a root test cannot make with
/// file modes: I/O errors, a full disk, refused files. Handles it opens
/// inject faults into Read, Append and Sync the same way. Thread-safe.
class FaultInjectingFileSystem : public cache::FileSystem {
 public:
  enum class Operation {
    kExists,
    kGetFileSize,
    kOpenFile,
    kRemoveFile,
    kRenameFile,
    kCreateDirectory,
    kRemoveDirectory,
    kIterateDirectory,
    kRead,
    kAppend,
    kSync,
  };

  explicit FaultInjectingFileSystem(std::shared_ptr<cache::FileSystem> target = {});

  /// Makes `operation` fail with `error` on paths that contain `path_part`
  /// (every path when empty; a rename matches its source or its target),
  /// `times` times (always when negative). A
  /// failing Exists answers false, a failing GetFileSize 0; the others
  /// answer `error` without touching the disk. An Append failure may first
  /// write `partial_bytes` of the data, as a short write does.
  void Fail(Operation operation, cache::CacheError error, std::string path_part = {}, int times = -1,
            std::size_t partial_bytes = 0);
  /// Runs `action` once, right after the `count`-th call of `operation` on
  /// a path that contains `path_part` has reached the target file system:
  /// a point where a test can stop the disk as a crash would. Only
  /// OpenFile, RemoveFile, RenameFile, Append and Sync are watched.
  void After(Operation operation, std::string path_part, std::function<void()> action, int count = 1);
  /// Makes every operation that changes the disk fail from now on (opening
  /// files included), as if the process had died: what reached the disk
  /// stays as it is. Heal ends it.
  void Freeze();
  /// Drops every fault and every pending After.
  void Heal();
  /// How often `operation` was called, failed or not.
  int Calls(Operation operation) const;
  /// Stops the clock that NowMicroseconds answers at the current second;
  /// from then on only AdvanceClock moves it.
  void FreezeClock();
  /// Moves the frozen clock on by `seconds`, freezing it first.
  void AdvanceClock(std::int64_t seconds);

  bool Exists(const std::string& path) override;
  std::uint64_t GetFileSize(const std::string& path) override;
  cache::CacheError OpenFile(const std::string& path, std::shared_ptr<cache::FileHandle>& handle) override;
  cache::CacheError RemoveFile(const std::string& path) override;
  cache::CacheError RenameFile(const std::string& from, const std::string& to) override;
  char GetSeparator() const override;
  cache::CacheError CreateDirectory(const std::string& path) override;
  cache::CacheError RemoveDirectory(const std::string& path) override;
  cache::CacheError IterateDirectory(const std::string& path, const FileCallback& callback, bool descend,
                                     bool hint) override;
  std::int64_t NowMicroseconds() override;

  struct Fault {
    Operation operation;
    cache::CacheError error;
    std::string path_part;
    int times;
    std::size_t partial_bytes;
  };

  /// The fault that applies to this call, counted as used; null for none.
  std::unique_ptr<Fault> Take(Operation operation, const std::string& path);
  /// Runs the After action that this completed call triggers, if any.
  void Completed(Operation operation, const std::string& path);

 private:
  std::shared_ptr<cache::FileSystem> target_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  struct Watch {
    Operation operation;
    std::string path_part;
    std::function<void()> action;
    int count;
  };
  std::vector<Watch> watches_;
  std::map<Operation, int> calls_;
  /// Microseconds of the frozen clock; negative while it runs.
  std::atomic<std::int64_t> frozen_micros_{-1};
};

}  // namespace tesk::test
