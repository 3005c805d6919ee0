/*
 * Holds disk space back for the cache by filling a set of files in a RESERVE folder with zeros,
 * and gives it back by deleting them. Create prepares the folder and the constructor makes the
 * first attempt to fill it; Reserve tries again after a failure or a Release. The reserved flag,
 * the last fill error and the path buffer are shared, so the public instance methods take the
 * mutex, while the private helpers rely on their caller holding it. Destroy works without an
 * instance and removes the folder too.
 */
#include "platform/cache/optimized/DiskSpaceReserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/cache/CacheErrorFromErrno.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {

namespace {

constexpr const char* kDiskSpaceReserveLogTag = "DiskSpaceReserve";

}  // namespace

// The trailing separator lets file names be appended directly: with '/', "cache" becomes
// "cache/RESERVE/" and an empty path becomes "RESERVE/".
void AppendReserveFolder(FileSystem& file_system, std::string& path) {
  const char separator = file_system.GetSeparator();
  if (!path.empty()) {
    path += separator;
  }
  path += "RESERVE";
  path += separator;
}

const char* CacheErrorCodeName(std::uint8_t code) {
  // Built once on the first call; the strings are static, so the returned pointers stay valid
  // after the function returns.
  static const std::array<std::string, 11> kNames = [] {
    std::array<std::string, 11> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = StorageStatusToString(static_cast<StorageStatus>(i));
    }
    return names;
  }();
  // Code 0 is no status and reads "kUnknown" like every code past 10.
  return code < kNames.size() ? kNames[code].c_str() : kNames[0].c_str();
}

// Null means the folder could not be made. A failed fill still yields an object, whose IsReserved
// is false and whose Reserve can try again.
std::unique_ptr<DiskSpaceReserve> DiskSpaceReserve::Create(FileSystem& file_system, std::string cache_path,
                                                           std::int32_t file_size) {
  AppendReserveFolder(file_system, cache_path);
  if (!file_system.Exists(cache_path)) {
    const CacheError status = file_system.CreateDirectory(cache_path);
    if (status.code != StorageStatus::kOk) {
      TESK_LOG_WARNING(kDiskSpaceReserveLogTag, "Failed to init cache reserve directory, path='%s', error='%s'",
                       cache_path.c_str(), CacheErrorCodeName(static_cast<std::uint8_t>(status.code)));
      return nullptr;
    }
  }
  return std::make_unique<DiskSpaceReserve>(&file_system, std::move(cache_path), file_size);
}

// A missing folder counts as success. The first failure ends the work, leaving the folder and the
// files not yet removed.
CacheError DiskSpaceReserve::Destroy(FileSystem& file_system, std::string cache_path) {
  AppendReserveFolder(file_system, cache_path);
  if (!file_system.Exists(cache_path)) {
    return CacheError();
  }
  // Paths are gathered first so that no file is removed while the directory is still being walked.
  std::vector<std::string> files;
  CacheError status = file_system.IterateDirectory(
      cache_path, [&files](const std::string& path, std::uint64_t) { files.push_back(path); }, false, false);
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  for (const std::string& path : files) {
    status = file_system.RemoveFile(path);
    if (status.code != StorageStatus::kOk) {
      return status;
    }
  }
  return file_system.RemoveDirectory(cache_path);
}

DiskSpaceReserve::DiskSpaceReserve(FileSystem* file_system, std::string reserve_path, std::int32_t file_size)
    : file_system_(file_system), path_(std::move(reserve_path)), file_size_(file_size) {
  // Not shared yet: no lock.
  fill_error_ = FillReserveFiles();
  reserved_ = fill_error_.code == StorageStatus::kOk;
}

// Waits while another thread fills or releases the files, since both happen under the same lock.
bool DiskSpaceReserve::IsReserved() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return reserved_;
}

CacheError DiskSpaceReserve::Reserve() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!reserved_) {
    fill_error_ = FillReserveFiles();
    reserved_ = fill_error_.code == StorageStatus::kOk;
  }
  return reserved_ ? CacheError() : fill_error_;
}

void DiskSpaceReserve::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  reserved_ = false;
  TESK_LOG_INFO(kDiskSpaceReserveLogTag, "Releasing cache reserve, path='%s'", path_.c_str());
  // The visitor reports success whatever the removal returns, so one file that stays does not keep
  // the others from being deleted.
  ForEachReserveFile([this](const std::string& path) {
    if (file_system_->Exists(path)) {
      file_system_->RemoveFile(path);
    }
    return CacheError();
  });
}

// Adds up what the folder holds now, so files that were only partly filled count with their actual
// size.
std::uint64_t DiskSpaceReserve::Size() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t total = 0;
  file_system_->IterateDirectory(
      path_,
      [&total](const std::string& path, std::uint64_t size) {
        total += size;
        TESK_LOG(logging::Level::kTrace, kDiskSpaceReserveLogTag, "Size append file='%s' with size=%lld", path.c_str(),
                 static_cast<long long>(size));
      },
      false, true);
  return total;
}

CacheError DiskSpaceReserve::FillReserveFiles() {
  // Zeros are written out rather than the length being set, because a sparse file would hold no
  // space. One buffer serves all the files.
  const std::vector<char> zeros(static_cast<std::size_t>(kReserveChunkSize), '\0');
  return ForEachReserveFile([&](const std::string& path) { return FillFile(path, kReserveChunkSize, zeros.data()); });
}

// Tops a file up to file_size_ and keeps what it already has. After a failure the partial file
// remains, and the next attempt continues from its length.
CacheError DiskSpaceReserve::FillFile(const std::string& path, std::int64_t chunk_size, const char* zeros) {
  // The error number comes in as an argument because the conversion and the logging may change
  // errno.
  const auto failed = [&](const char* text, int error_number) {
    const CacheError error = CacheErrorFromErrno(error_number);
    TESK_LOG_DEBUG(kDiskSpaceReserveLogTag, "%s, path='%s', error='%s'", text, path.c_str(),
                   CacheErrorToString(error).c_str());
    return error;
  };
  // The size is taken before the open, which creates a missing file.
  const std::uint64_t current = file_system_->GetFileSize(path);
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) {
    return failed("Can't open file", errno);
  }
  const std::int64_t target = file_size_;
  // With a target of 1000, 300 bytes present and chunks of 512, 700 are left: writes of 512 and
  // 188. The cap keeps the cast from turning negative; a file already larger than the target gives
  // a negative rest and is not shrunk.
  std::int64_t left = target - static_cast<std::int64_t>(std::min<std::uint64_t>(current, INT64_MAX));
  while (target > 0 && left > 0) {
    const std::int64_t count = std::min(chunk_size, left);
    const ssize_t written = ::write(descriptor, zeros, static_cast<std::size_t>(count));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write that takes nothing without an error says the disk is full.
      const int error_number = written < 0 ? errno : ENOSPC;
      ::close(descriptor);
      return failed("Write failed", error_number);
    }
    // A short write lowers the rest by what was taken, and the loop goes on from there.
    left -= written;
  }
  // An interrupted close is not repeated: the descriptor may already be released and its number
  // reused by another thread.
  if (::close(descriptor) != 0 && errno != EINTR) {
    return failed("Close failed", errno);
  }
  return CacheError();
}

// Visits "0.rsv", "1.rsv" and so on until a visitor fails, and returns that failure. path_ itself
// is extended and cut back for each file, so the lock must be held once the object is shared, and
// a visitor must not keep the reference.
CacheError DiskSpaceReserve::ForEachReserveFile(const FileVisitor& visitor) {
  const std::size_t length = path_.size();
  CacheError result;
  for (int index = 0; index < kReserveFileCount && result.code == StorageStatus::kOk; ++index) {
    path_ += std::to_string(index);
    path_ += ".rsv";
    result = visitor(path_);
    path_.resize(length);
  }
  return result;
}

}  // namespace tesk::cache
