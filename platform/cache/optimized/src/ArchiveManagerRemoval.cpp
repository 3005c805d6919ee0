#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/ArchiveName.h"
#include "platform/cache/optimized/src/ArchivePaths.h"

// Taking archives out of the store and tearing the store down.

namespace tesk::cache {

using archive_detail::kLogTag;
using archive_detail::Log;
using logging::Level;

namespace {

constexpr std::size_t kDestroyBatchSize = 1000;
/// Deleting files is bound by the disk, not the CPU: a few threads beside
/// the caller are enough, however many batches there are.
constexpr std::size_t kMaxDestroyThreads = 4;

using Batches = std::vector<std::vector<std::string>>;

void RemoveBatch(FileSystem& file_system, const std::vector<std::string>& batch) {
  for (const std::string& path : batch) {
    const CacheError status = file_system.RemoveFile(path);
    if (status.code != StorageStatus::kOk) {
      TESK_LOG_WARNING(kLogTag, "Destroy: failed to remove file, filepath='%s', error='%s'", path.c_str(),
                       CacheErrorToString(status).c_str());
    }
  }
}

/// The caller deletes the first batch; a bounded set of threads takes the
/// others, one batch per task, in order. Every thread is joined before
/// this returns, and no exception leaves it: a batch cut short leaves its
/// files, which the removal of the folders then reports.
void RemoveBatches(FileSystem& file_system, const Batches& batches) {
  std::atomic<std::size_t> next{1};
  const auto work = [&] {
    try {
      for (std::size_t index = next++; index < batches.size(); index = next++) {
        RemoveBatch(file_system, batches[index]);
      }
    } catch (...) {
    }
  };
  std::vector<std::thread> threads;
  try {
    const std::size_t wanted = std::min(batches.size() - 1, kMaxDestroyThreads);
    threads.reserve(wanted);
    while (threads.size() < wanted) {
      threads.emplace_back(work);
    }
  } catch (...) {
    // Fewer threads than wanted: those that started share the batches.
  }
  try {
    RemoveBatch(file_system, batches.front());
  } catch (...) {
  }
  if (threads.empty()) {
    work();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace

CacheError ArchiveManager::Remove(const IndexEntry& entry, std::string& removed_path) {
  if (auto refusal = RefuseEntry("Remove", entry)) {
    return std::move(*refusal);
  }
  const void* self = this;
  const std::string index_path(entry.Payload());
  std::string name;
  if (!GetArchiveName(index_path, name) || name.empty()) {
    return CacheError(StorageStatus::kUnknown, "IndexEntry base file name parsing error");
  }
  std::string relative = index_path;
  if (!ConvertRelativePath(Files(), relative)) {
    return CacheError(StorageStatus::kUnknown, "IndexEntry file path parsing error");
  }
  std::string target;
  const CacheError status =
      MoveToRemoved(MakePath(settings_, base_path_, relative, true), index_path.substr(0, 2), name, target);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning,
        [&] { return StorageLogLine("Remove").Arg(self).Arg(relative).Text("Remove failed").Field("status", status); });
    return status;
  }
  Log(Level::kTrace, [&] { return StorageLogLine("Remove").Arg(self).Arg(relative).Text("Success"); });
  removed_path = std::move(target);
  return CacheError();
}

CacheError ArchiveManager::MoveToRemoved(const std::string& source, const std::string& folder, const std::string& name,
                                         std::string& target) {
  const auto taken = [&](const CacheError& status) {
    return status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound && Files().Exists(target);
  };
  target = MakePath(settings_, removed_path_, name, true);
  CacheError status = Files().RenameFile(source, target);
  if (!taken(status)) {
    return status;
  }
  // "removed" holds a file of that name: the archive of another sub-folder
  // removed earlier in the same operation and still waiting for its
  // deletion, or one a crash or a failed delete left behind. Neither may
  // keep this archive in the store for good. The sub-folder makes the name
  // unique among the store's archives.
  target = MakePath(settings_, removed_path_, folder + "_" + name, true);
  status = Files().RenameFile(source, target);
  if (!taken(status)) {
    return status;
  }
  // Only this very archive could have been moved to that name, and it was
  // not: the file there is left over, and garbage.
  Log(Level::kDebug, [&] { return StorageLogLine("Remove").Arg(target).Text("Deleting a left-over removed archive"); });
  status = Files().RemoveFile(target);
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  return Files().RenameFile(source, target);
}

std::vector<std::string> ArchiveManager::ListRemovedArchives() const {
  std::vector<std::string> paths;
  Files().IterateDirectory(
      removed_path_, [&paths](const std::string& path, std::uint64_t) { paths.push_back(path); }, false, false);
  return paths;
}

bool ArchiveManager::Reclaim(const std::string& key, const IndexEntry& entry, std::vector<std::string>& removed) {
  if (removed.empty() || !IsValid() || entry.Kind() != IndexEntry::kArchived) {
    return false;
  }
  const std::optional<std::string> archive_path = GetArchivePath(entry);
  std::string name;
  const std::string index_path(entry.Payload());
  if (!archive_path || Files().Exists(*archive_path) || !GetArchiveName(index_path, name) || name.empty()) {
    return false;
  }
  // The two names MoveToRemoved gives an archive; either may also hold an
  // older archive of the same key, so the file must match the entry: by
  // its write tag, and for an entry written before tags by what else the
  // two share.
  const std::string candidates[] = {MakePath(settings_, removed_path_, index_path.substr(0, 2) + "_" + name, true),
                                    MakePath(settings_, removed_path_, name, true)};
  for (const std::string& candidate : candidates) {
    const auto listed = std::find(removed.begin(), removed.end(), candidate);
    if (listed == removed.end()) {
      continue;
    }
    CacheError status;
    std::unique_ptr<Archive> archive = OpenArchive(Files(), candidate, status);
    std::string stored_key;
    if (!archive || (entry.WriteTag() != 0 && archive->GetWriteTag() != entry.WriteTag()) ||
        archive->ReadKey(stored_key).code != StorageStatus::kOk || stored_key != key ||
        archive->GetExpiry() != entry.Expiry() || archive->GetValueBlockSize() != std::uint64_t{entry.ValueSize()} + 4) {
      continue;
    }
    archive.reset();
    status = Files().RenameFile(candidate, *archive_path);
    Log(status.code == StorageStatus::kOk ? Level::kInfo : Level::kWarning, [&] {
      return StorageLogLine("Reclaim").Arg(key).Arg(candidate).Arg(*archive_path).Text(
          status.code == StorageStatus::kOk ? "Archive still indexed, moved back" : "Can't move archive back")
          .Field("status", status);
    });
    // Moved back or not, an entry names it: it must not be swept.
    removed.erase(listed);
    return status.code == StorageStatus::kOk;
  }
  return false;
}

std::size_t ArchiveManager::DeleteRemovedArchives() { return DeleteRemovedArchives(ListRemovedArchives()); }

std::size_t ArchiveManager::DeleteRemovedArchives(const std::vector<std::string>& paths) {
  std::size_t stayed = 0;
  for (const std::string& path : paths) {
    const CacheError status = Files().RemoveFile(path);
    if (status.code != StorageStatus::kOk) {
      ++stayed;
      Log(Level::kWarning,
          [&] { return StorageLogLine("DeleteRemovedArchives").Arg(path).Text("Can't remove file").Field("status", status); });
    }
  }
  return stayed;
}

CacheError ArchiveManager::Destroy(const std::string& storage_folder, FileSystem& file_system) {
  try {
    const char separator = file_system.GetSeparator();
    const std::string archives = storage_folder + separator + "ARCHIVES";
    Batches batches(1);
    // A walk that fails only leaves files behind, which the removal of the
    // folders below reports.
    file_system.IterateDirectory(
        archives,
        [&batches](const std::string& path, std::uint64_t) {
          if (batches.back().size() >= kDestroyBatchSize) {
            batches.emplace_back();
          }
          batches.back().push_back(path);
        },
        true, false);
    RemoveBatches(file_system, batches);

    for (unsigned n = 0; n < 256; ++n) {
      const std::string folder = archives + separator + ToHexByte(n);
      if (!file_system.Exists(folder)) {
        continue;
      }
      const CacheError status = file_system.RemoveDirectory(folder);
      if (status.code != StorageStatus::kOk) {
        TESK_LOG_WARNING(kLogTag, "Destroy: failed to remove directory, path='%s', error='%s'", folder.c_str(),
                         CacheErrorToString(status).c_str());
      }
    }
    const std::string removed = archives + separator + "removed";
    CacheError status = file_system.RemoveDirectory(removed);
    if (status.code != StorageStatus::kOk) {
      TESK_LOG_WARNING(kLogTag, "Destroy: failed to remove directory, removed_folder_path='%s', error='%s'",
                       removed.c_str(), CacheErrorToString(status).c_str());
    }
    const std::string temp = archives + separator + "tmp";
    status = file_system.RemoveDirectory(temp);
    if (status.code != StorageStatus::kOk) {
      TESK_LOG_WARNING(kLogTag, "Destroy: failed to remove directory, temp_folder_path='%s', error='%s'", temp.c_str(),
                       CacheErrorToString(status).c_str());
    }
    return file_system.RemoveDirectory(archives);
  } catch (const std::exception& error) {
    return CacheError(StorageStatus::kUnknown, std::string("Destroy failed: ") + error.what());
  }
}

std::vector<std::string> ArchiveManager::ListFilesWithExtension(FileSystem& file_system, const std::string& folder,
                                                                const std::string& extension) {
  std::vector<std::string> paths;
  // A walk that fails gives what it found before.
  file_system.IterateDirectory(
      folder,
      [&](const std::string& path, std::uint64_t) {
        if (path.size() > extension.size() &&
            path.compare(path.size() - extension.size(), extension.size(), extension) == 0) {
          paths.push_back(path);
        }
      },
      true, false);
  return paths;
}

}  // namespace tesk::cache
