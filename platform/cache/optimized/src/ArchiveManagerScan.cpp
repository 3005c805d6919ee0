#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/src/ArchivePaths.h"

// The consistency scan and the temporary archives.

namespace tesk::cache {

using archive_detail::kExtension;
using archive_detail::kTempExtension;
using archive_detail::Log;
using logging::Level;

std::vector<std::string> ArchiveManager::ScanArchives(FileSystem& file_system, const std::vector<std::string>& paths,
                                                      bool stop_at_first) {
  std::vector<std::string> damaged;
  for (const std::string& path : paths) {
    CacheError status;
    const std::unique_ptr<Archive> archive = OpenArchive(file_system, path, status);
    if (archive && status.code == StorageStatus::kOk) {
      if (archive->IsConsistent()) {
        continue;
      }
      Log(Level::kError,
          [&] { return StorageLogLine("GetInconsistentArchives").Arg(path).Text("Archive is damaged"); });
    } else {
      Log(Level::kError, [&] {
        return StorageLogLine("GetInconsistentArchives").Arg(path).Text("Failed to open").Field("status", status);
      });
    }
    damaged.push_back(path);
    if (stop_at_first) {
      break;
    }
  }
  return damaged;
}

std::vector<std::string> ArchiveManager::GetInconsistentArchives(FileSystem& file_system, const std::string& folder,
                                                                 bool stop_at_first) {
  return ScanArchives(file_system, ListFilesWithExtension(file_system, folder, kExtension), stop_at_first);
}

bool ArchiveManager::IsConsistent() const {
  if (!IsValid()) {
    Log(Level::kError, [&] {
      return StorageLogLine("IsConsistent").Arg(static_cast<const void*>(this)).Text("Invalid ArchiveManager");
    });
    return false;
  }
  // Archives in "removed" are out of the store and only wait for their
  // deletion: a damaged one there says nothing about the store.
  std::vector<std::string> paths = ListFilesWithExtension(Files(), base_path_, kExtension);
  const std::string removed_prefix = removed_path_ + Files().GetSeparator();
  std::erase_if(paths,
                [&](const std::string& path) { return path.compare(0, removed_prefix.size(), removed_prefix) == 0; });
  return ScanArchives(Files(), paths, true).empty();
}

CacheError ArchiveManager::ListStoredArchives(std::map<std::string, StoredArchive>& archives) const {
  archives.clear();
  if (!IsValid()) {
    return CacheError(StorageStatus::kInvalidArgument, "Invalid ArchiveManager");
  }
  const char separator = Files().GetSeparator();
  const std::string_view extension(kExtension);
  const std::size_t base_length = base_path_.size() + 1;
  // The sub-folders' files only: "removed" and "tmp" have names of their
  // own form, which the relative-path check leaves out.
  return Files().IterateDirectory(
      base_path_,
      [&](const std::string& path, std::uint64_t size) {
        const std::string_view view(path);
        if (view.size() <= base_length + extension.size() || view.substr(0, base_path_.size()) != base_path_ ||
            view[base_path_.size()] != separator || !view.ends_with(extension)) {
          return;
        }
        const std::string_view relative = view.substr(base_length, view.size() - base_length - extension.size());
        if (!archive_detail::IsRelativeArchivePath(relative, separator)) {
          return;
        }
        std::string index_path(relative);
        index_path[2] = '/';
        archives.emplace(std::move(index_path), StoredArchive{path, size});
      },
      true, false);
}

StorageResult<std::vector<std::string>> ArchiveManager::GetTemporaryArchives() const {
  if (!IsValid()) {
    Log(Level::kError, [&] {
      return StorageLogLine("GetTemporaryArchives").Arg(static_cast<const void*>(this)).Text("Invalid ArchiveManager");
    });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid ArchiveManager");
  }
  return ListFilesWithExtension(Files(), temp_path_, kTempExtension);
}

}  // namespace tesk::cache
