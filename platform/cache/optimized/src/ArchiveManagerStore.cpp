#include <atomic>
#include <optional>
#include <random>
#include <utility>

#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/ArchiveWriter.h"
#include "platform/cache/optimized/src/ArchivePaths.h"

// Storing and reading values.

namespace tesk::cache {

using archive_detail::kTempExtension;
using archive_detail::Log;
using logging::Level;

namespace {

/// Get's answer for an entry whose archive holds another key.
constexpr const char* kArchiveHoldsAnotherKey = "Archive holds another key";

/// The line of a Put failure: the manager and the key, and the status when
/// there is one.
void LogPutFailure(const void* manager, const std::string& key, const char* text, const CacheError* status) {
  Log(Level::kWarning, [&] {
    StorageLogLine line("Put");
    line.Arg(manager).Arg(key).Text(text);
    if (status != nullptr) {
      line.Field("status", *status);
    }
    return line;
  });
}

}  // namespace

std::uint32_t ArchiveManager::NewWriteTag() {
  static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(std::random_device()())};
  std::uint32_t tag = next.fetch_add(1);
  while (tag == 0) {
    tag = next.fetch_add(1);
  }
  return tag;
}

CacheError ArchiveManager::Put(const std::string& key, const SharedBytes& value, std::int64_t expiry,
                               std::string& index_path, std::uint32_t write_tag) {
  const void* self = this;
  if (!IsValid()) {
    Log(Level::kError, [&] { return StorageLogLine("Put").Arg(self).Arg(key).Text("Invalid ArchiveManager"); });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid ArchiveManager");
  }
  if (key.empty() || !value || value->empty()) {
    Log(Level::kError, [&] {
      return StorageLogLine("Put")
          .Arg(self)
          .Arg(key)
          .Arg(static_cast<const void*>(value.get()))
          .Arg(std::uint64_t{value ? value->size() : 0})
          .Text("Invalid arguments provided");
    });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid arguments provided");
  }
  const std::optional<DistributedPath> place = GetUniqueDistributedPath(key);
  if (!place) {
    LogPutFailure(self, key, "No free archive name", nullptr);
    return CacheError(StorageStatus::kIOError, "No free archive name");
  }
  const char separator = Files().GetSeparator();
  if (!place->folder_exists) {
    const CacheError status = Files().CreateDirectory(base_path_ + separator + place->folder);
    if (status.code != StorageStatus::kOk) {
      LogPutFailure(self, key, "Can't create subfolder", &status);
      return status;
    }
  }
  const std::string temp_path = temp_path_ + separator + place->folder + "_" + place->name + kTempExtension;
  // A refused store leaves no temporary archive: the next open would index
  // a complete one as the key's value when the key has no entry by then.
  const auto fail = [&](const char* text, const CacheError* status) {
    LogPutFailure(self, key, text, status);
    Files().RemoveFile(temp_path);
  };
  {
    std::shared_ptr<FileHandle> file;
    CacheError status = Files().OpenFile(temp_path, file);
    if (status.code != StorageStatus::kOk) {
      fail("Failed to open file", &status);
      return status;
    }
    ArchiveWriter writer(std::move(file));
    // CanFlush decides whether the record is good to write.
    writer.Add(key, value, expiry, write_tag);
    if (!writer.CanFlush()) {
      fail("Archive invalid after write", nullptr);
      return CacheError(StorageStatus::kIOError, "Archive invalid after write");
    }
    status = writer.Flush();
    if (status.code != StorageStatus::kOk) {
      fail("Archive flush error", &status);
      return status;
    }
    // An index entry must never name an archive that may not reach the
    // disk: a failed sync fails the Put.
    if (settings_.enforce_immediate_flush) {
      status = writer.Sync();
      if (status.code != StorageStatus::kOk) {
        fail("Archive sync error", &status);
        return status;
      }
    }
  }
  std::string archive_path;
  const CacheError status = FinalizeTemporaryArchive(temp_path, archive_path);
  if (status.code != StorageStatus::kOk) {
    fail("Archive rename error", &status);
    return status;
  }
  index_path = place->folder + "/" + place->name;
  Log(Level::kTrace, [&] {
    return StorageLogLine("Put")
        .Arg(self)
        .Arg(key)
        .Arg(static_cast<const void*>(value.get()))
        .Arg(index_path)
        .Text("Success");
  });
  return CacheError();
}

std::optional<CacheError> ArchiveManager::RefuseEntry(const char* operation, const IndexEntry& entry) const {
  const void* self = this;
  if (!IsValid()) {
    Log(Level::kError, [&] { return StorageLogLine(operation).Arg(self).Text("Invalid ArchiveManager"); });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid ArchiveManager");
  }
  if (entry.Kind() != IndexEntry::kArchived) {
    Log(Level::kWarning, [&] { return StorageLogLine(operation).Arg(self).Text("Invalid IndexEntry provided"); });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid IndexEntry provided");
  }
  return std::nullopt;
}

CacheError ArchiveManager::Get(const std::string& key, const IndexEntry& entry, SharedBytes& value,
                               bool ignore_expiry) {
  if (auto refusal = RefuseEntry("Get", entry)) {
    return std::move(*refusal);
  }
  const void* self = this;
  std::string relative(entry.Payload());
  if (!ConvertRelativePath(Files(), relative)) {
    return CacheError(StorageStatus::kUnknown, "IndexEntry file path parsing error");
  }
  const std::string path = MakePath(settings_, base_path_, relative, true);
  CacheError status;
  const std::unique_ptr<Archive> archive = OpenArchive(Files(), path, status);
  if (!archive) {
    Log(Level::kError, [&] {
      return StorageLogLine("Get").Arg(self).Arg(relative).Text("Failed to open archive").Field("status", status);
    });
    return status;
  }
  if (entry.WriteTag() != 0 && archive->GetWriteTag() != entry.WriteTag()) {
    // A write cut short after it put its archive under a name that an
    // entry still held: the entry's own value is gone.
    Log(Level::kWarning, [&] {
      return StorageLogLine("Get")
          .Arg(self)
          .Arg(relative)
          .Text("Archive does not match its entry")
          .Field("entry_tag", std::to_string(entry.WriteTag()))
          .Field("archive_tag", std::to_string(archive->GetWriteTag()));
    });
    return CacheError(StorageStatus::kNotFound, "Archive does not match its entry");
  }
  std::string stored_key;
  status = archive->ReadKey(stored_key);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, [&] {
      return StorageLogLine("Get").Arg(self).Arg(relative).Text("Failed to read key").Field("status", status);
    });
    return CacheError(StorageStatus::kCorrupted, status.message);
  }
  if (stored_key != key) {
    Log(Level::kWarning, [&] {
      return StorageLogLine("Get").Arg(self).Arg(relative).Arg(key).Text("Archive holds another key");
    });
    return CacheError(StorageStatus::kNotFound, kArchiveHoldsAnotherKey);
  }
  if (!ignore_expiry && archive->IsExpired()) {
    Log(Level::kDebug, [&] { return StorageLogLine("Get").Arg(self).Arg(relative).Text("Archive is expired"); });
    return CacheError(StorageStatus::kExpired, "Archive is expired");
  }
  SharedBytes read;
  status = archive->ReadValue(read);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, [&] {
      return StorageLogLine("Get").Arg(self).Arg(relative).Text("Failed to read value").Field("status", status);
    });
    return status;
  }
  Log(Level::kTrace,
      [&] { return StorageLogLine("Get").Arg(self).Arg(path).Arg(std::uint64_t{read->size()}).Text("Success"); });
  value = std::move(read);
  return CacheError();
}

bool ArchiveManager::HoldsAnotherKey(const CacheError& status) {
  return status.code == StorageStatus::kNotFound && status.message == kArchiveHoldsAnotherKey;
}

std::unique_ptr<Archive> ArchiveManager::OpenArchive(FileSystem& file_system, const std::string& path,
                                                     CacheError& status) {
  std::shared_ptr<FileHandle> file;
  std::optional<CacheError> opened = file_system.OpenIfExists(path, file);
  if (!opened) {
    status = CacheError(StorageStatus::kNotFound, "Archive file not found");
    return nullptr;
  }
  status = std::move(*opened);
  if (status.code != StorageStatus::kOk) {
    return nullptr;
  }
  std::unique_ptr<Archive> archive;
  status = Archive::Open(std::move(file), archive);
  if (status.code != StorageStatus::kOk) {
    return nullptr;
  }
  return archive;
}

CacheError ArchiveManager::FinalizeTemporaryArchive(const std::string& temp_archive_path, std::string& archive_path) {
  // Only the form Put writes, the temporary folder, the separator, xy, '_',
  // the name and ".dbatmp", is moved: any other path would put the final
  // file somewhere else than its sub-folder.
  const std::size_t temp_length = temp_path_.size();
  const std::string_view extension(kTempExtension);
  const std::string_view path(temp_archive_path);
  if (temp_path_.empty() || path.size() < temp_length + 1 + 4 + extension.size() ||
      path.substr(0, temp_length) != temp_path_ || path[temp_length] != Files().GetSeparator() ||
      path.substr(path.size() - extension.size()) != extension ||
      !archive_detail::IsRelativeArchivePath(
          path.substr(temp_length + 1, path.size() - temp_length - 1 - extension.size()), '_')) {
    Log(Level::kWarning, [&] {
      return StorageLogLine("FinalizeTemporaryArchive").Arg(temp_archive_path).Text("Invalid arguments provided");
    });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid temporary archive path");
  }
  // ".dbatmp" loses its last three characters; the '_' after xy becomes
  // the separator.
  archive_path.clear();
  archive_path.reserve(base_path_.size() + path.size() - temp_length - 3);
  archive_path = base_path_;
  archive_path.append(path.substr(temp_length, path.size() - temp_length - 3));
  archive_path[base_path_.size() + 3] = Files().GetSeparator();
  return Files().RenameFile(temp_archive_path, archive_path);
}

}  // namespace tesk::cache
