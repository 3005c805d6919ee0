#include "platform/cache/optimized/DiskSpaceReserve.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/core/log/Log.h"

namespace tesk::cache {

namespace {

constexpr const char* kDiskSpaceReserveLogTag = "DiskSpaceReserve";

}  // namespace

void AppendReserveFolder(FileSystem& file_system, std::string& path) {
  const char separator = file_system.GetSeparator();
  if (!path.empty()) {
    path += separator;
  }
  path += "RESERVE";
  path += separator;
}

const char* CacheErrorCodeName(std::uint8_t code) {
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

CacheError DiskSpaceReserve::Destroy(FileSystem& file_system, std::string cache_path) {
  AppendReserveFolder(file_system, cache_path);
  if (!file_system.Exists(cache_path)) {
    return CacheError();
  }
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
  reserved_ = FillReserveFiles();
}

bool DiskSpaceReserve::IsReserved() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return reserved_;
}

void DiskSpaceReserve::Reserve() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!reserved_) {
    reserved_ = FillReserveFiles();
  }
}

void DiskSpaceReserve::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  reserved_ = false;
  TESK_LOG_INFO(kDiskSpaceReserveLogTag, "Releasing cache reserve, path='%s'", path_.c_str());
  ForEachReserveFile([this](const std::string& path) {
    if (file_system_->Exists(path)) {
      file_system_->RemoveFile(path);
    }
    return true;
  });
}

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

bool DiskSpaceReserve::FillReserveFiles() {
  const std::vector<char> zeros(static_cast<std::size_t>(kReserveChunkSize), '\0');
  return ForEachReserveFile([&](const std::string& path) { return FillFile(path, kReserveChunkSize, zeros.data()); });
}

bool DiskSpaceReserve::FillFile(const std::string& path, std::int64_t chunk_size, const char* zeros) {
  // The size is taken before the open, which creates a missing file.
  const std::uint64_t current = file_system_->GetFileSize(path);
  std::ofstream stream(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!stream.is_open()) {
    TESK_LOG_DEBUG(kDiskSpaceReserveLogTag, "Can't open file, path='%s'", path.c_str());
    return false;
  }
  const std::int64_t target = file_size_;
  if (target <= 0 || current >= static_cast<std::uint64_t>(target)) {
    return true;
  }
  std::int64_t left = target - static_cast<std::int64_t>(current);
  while (left > 0) {
    const std::int64_t count = std::min(chunk_size, left);
    stream.write(zeros, static_cast<std::streamsize>(count));
    if (!stream.good()) {
      TESK_LOG_DEBUG(kDiskSpaceReserveLogTag, "Write failed, path='%s'", path.c_str());
      return false;
    }
    left -= count;
  }
  stream.flush();
  if (!stream.good()) {
    TESK_LOG_DEBUG(kDiskSpaceReserveLogTag, "Flush failed, path='%s'", path.c_str());
    return false;
  }
  return true;
}

bool DiskSpaceReserve::ForEachReserveFile(const FileVisitor& visitor) {
  const std::size_t length = path_.size();
  bool result = true;
  for (int index = 0; index < kReserveFileCount && result; ++index) {
    path_ += std::to_string(index);
    path_ += ".rsv";
    result = visitor(path_);
    path_.resize(length);
  }
  return result;
}

}  // namespace tesk::cache
