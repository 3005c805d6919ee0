/*
 * Lays out the archive folders and translates between archive file paths and the relative paths
 * kept in index entries. The constructor derives the base, "removed" and "tmp" paths, then checks
 * or creates the folders; the outcome stays in valid_ and init_error_. An archive lies in a
 * sub-folder named by two hexadecimal digits, and its temporary form lies flat in "tmp" with "_"
 * between sub-folder and name. The index form uses "/" on every platform, so paths are converted
 * on the way in and out.
 */
#include "platform/cache/optimized/ArchiveManager.h"

#include <cctype>
#include <utility>

#include "platform/cache/optimized/ArchiveName.h"
#include "platform/cache/optimized/src/ArchivePaths.h"

namespace tesk::cache {

using archive_detail::kExtension;
using archive_detail::kTempExtension;
using archive_detail::Log;
using logging::Level;

namespace archive_detail {

// Accepts two lower-case hexadecimal digits, the separator and at least one letter or digit:
// "3f/Ab9" passes, "3F/Ab9" and "3f/" do not. As the name can hold neither a dot nor a separator,
// an accepted path cannot lead out of its sub-folder.
bool IsRelativeArchivePath(std::string_view text, char separator) {
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto is_name = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (text.size() < 4 || !is_hex(text[0]) || !is_hex(text[1]) || text[2] != separator) {
    return false;
  }
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (!is_name(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace archive_detail

namespace {

/// One step of the folder check: kOk when not asked to check or when the
/// folder exists; a missing folder is created unless read-only.
CacheError CheckOrCreate(FileSystem& file_system, bool read_only, bool check, const std::string& path) {
  if (!check || file_system.Exists(path)) {
    return CacheError();
  }
  if (read_only) {
    return CacheError(StorageStatus::kCorrupted, "Folder is missing");
  }
  return file_system.CreateDirectory(path);
}

/// A collision chain longer than this cannot come from honest hashing.
constexpr int kMaxNameSteps = 64;

}  // namespace

// Each initializer uses earlier members, so the declaration order in the class matters: settings_
// and the three paths must come before valid_, and so must init_error_, which the folder check
// writes.
ArchiveManager::ArchiveManager(const OptimizedCacheSettings& settings, const std::string& cache_directory)
    : settings_(settings),
      base_path_(GetBasePath(settings, cache_directory)),
      removed_path_(MakePath(settings, base_path_, "removed", false)),
      temp_path_(MakePath(settings, base_path_, "tmp", false)),
      valid_(CheckOrInitFolderStructure(base_path_, removed_path_, temp_path_)) {}

bool ArchiveManager::CheckOrInitFolderStructure(const std::string& base, const std::string& removed,
                                                const std::string& temp) {
  // Also catches a failed GetBasePath: its empty result makes MakePath answer empty paths too.
  if (base.empty() || removed.empty() || !settings_.file_system) {
    Log(Level::kWarning, [&] {
      return StorageLogLine("CheckOrInitFolderStructure").Arg(base).Arg(removed).Text("Invalid arguments provided");
    });
    init_error_ = CacheError(StorageStatus::kInvalidArgument, "Invalid arguments provided");
    return false;
  }
  const bool read_only = (settings_.open_options & kOpenReadOnly) != 0;
  const bool compat = settings_.compatibility_mode;
  FileSystem& files = *settings_.file_system;
  // The base folder comes first because the other two lie inside it. A writable manager checks and
  // creates all three; a read-only one needs just the base folder, and in compatibility mode not
  // even that.
  const std::pair<const std::string*, bool> steps[] = {
      {&base, !(read_only && compat)}, {&removed, !read_only}, {&temp, !read_only}};
  for (const auto& step : steps) {
    // A named pointer, not a structured binding: lambdas capture bindings
    // only from C++20 compilers that implement it (clang 16 onwards).
    const std::string* path = step.first;
    const CacheError status = CheckOrCreate(files, read_only, step.second, *path);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kError, [&] {
        return StorageLogLine("CheckOrInitFolderStructure")
            .Arg(*path)
            .Text("Can't initialize folder")
            .Field("status", status);
      });
      init_error_ = status;
      init_error_.message = *path + ": " + status.message;
      return false;
    }
  }
  Log(Level::kDebug, [&] {
    return StorageLogLine("CheckOrInitFolderStructure")
        .Arg(base)
        .Text("Complete")
        .Field("is_read_only", read_only)
        .Field("compatibility_mode", compat);
  });
  return true;
}

std::string ArchiveManager::GetBasePath(const OptimizedCacheSettings& settings, const std::string& cache_directory) {
  if (!settings.file_system || cache_directory.empty()) {
    Log(Level::kError, [&] {
      return StorageLogLine("GetBasePath")
          .Arg(static_cast<const void*>(settings.file_system.get()))
          .Arg(cache_directory)
          .Text("Invalid arguments provided");
    });
    return std::string();
  }
  return cache_directory + settings.file_system->GetSeparator() + "ARCHIVES";
}

std::string ArchiveManager::MakePath(const OptimizedCacheSettings& settings, const std::string& folder,
                                     const std::string& name, bool with_extension) {
  if (folder.empty() || !settings.file_system) {
    return std::string();
  }
  std::string path = folder + settings.file_system->GetSeparator() + name;
  if (with_extension) {
    path += kExtension;
  }
  return path;
}

// Only looks for a free name and reserves nothing on disk. On a collision the name just found, not
// the key, is hashed for the next try. Needs settings with a file system.
std::optional<ArchiveManager::DistributedPath> ArchiveManager::GetUniqueDistributedPath(const std::string& key) {
  const char separator = Files().GetSeparator();
  std::vector<std::string> tried;
  std::string current = key;
  for (int step = 0; step < kMaxNameSteps; ++step) {
    DistributedPath result;
    cache::GetArchiveName(current, result.folder, result.name);
    const std::string folder_path = base_path_ + separator + result.folder;
    const std::string temp_stem = temp_path_ + separator + result.folder + "_" + result.name;
    result.folder_exists = Files().Exists(folder_path);
    // Without the sub-folder there can be no archive in it; a temporary
    // archive of that name alone is no collision.
    if (!result.folder_exists || !ArchiveExists(folder_path + separator + result.name, temp_stem)) {
      return result;
    }
    Log(Level::kDebug, [&] {
      return StorageLogLine("GetUniqueDistributedPath")
          .Arg(static_cast<const void*>(this))
          .Arg(current)
          .Arg(result.folder)
          .Arg(result.name)
          .Text("Collision");
    });
    const std::string tried_name = result.folder + "/" + result.name;
    // The next try depends on the name alone, so a name met twice would lead round the same chain
    // again; the search gives up before the step limit.
    if (std::find(tried.begin(), tried.end(), tried_name) != tried.end()) {
      break;
    }
    tried.push_back(tried_name);
    current = result.name;
  }
  Log(Level::kWarning, [&] {
    return StorageLogLine("GetUniqueDistributedPath")
        .Arg(static_cast<const void*>(this))
        .Arg(key)
        .Text("No free archive name")
        .Field("steps", std::string_view(std::to_string(tried.size())));
  });
  return std::nullopt;
}

// Takes both paths without extension. A temporary archive also occupies its name, though no
// finished file exists yet.
bool ArchiveManager::ArchiveExists(const std::string& path, const std::string& temp_path) {
  return Files().Exists(path + kExtension) || Files().Exists(temp_path + kTempExtension);
}

std::string ArchiveManager::GetIndexPath(const std::string& path, const std::string& folder, char separator) {
  const std::size_t dot = path.rfind('.');
  const std::size_t f = folder.size();
  // The last dot must lie behind the folder and its separator, or `dot - f - 1` below would wrap.
  // This also refuses a path without extension whose only dot is in a folder name.
  if (dot == std::string::npos || dot < f + 1 || path.size() < f ||
      (!folder.empty() && path.compare(0, f, folder) != 0)) {
    Log(Level::kWarning, [&] { return StorageLogLine("GetIndexPath").Arg(path).Text("Invalid path"); });
    return std::string();
  }
  // Skips the folder and one separator and cuts the extension: with folder "/c/ARCHIVES" (f = 11)
  // and a dot at 18, "/c/ARCHIVES/3f/Ab9.x" gives the 6 characters "3f/Ab9".
  std::string rel = path.substr(f + 1, dot - f - 1);
  if (!archive_detail::IsRelativeArchivePath(rel, separator)) {
    Log(Level::kWarning, [&] { return StorageLogLine("GetIndexPath").Arg(path).Arg(rel).Text("Invalid path"); });
    return std::string();
  }
  rel[2] = '/';
  return rel;
}

// An archive has the same index path in both places: "3f_Ab9" under "tmp" and "3f", separator,
// "Ab9" under the base folder both give "3f/Ab9".
std::string ArchiveManager::GetIndexPath(const std::string& path, bool is_temporary) const {
  if (is_temporary) {
    return GetIndexPath(path, temp_path_, '_');
  }
  return GetIndexPath(path, base_path_, settings_.file_system ? Files().GetSeparator() : '/');
}

// Changes `path` in place, and only once its form is accepted.
bool ArchiveManager::ConvertRelativePath(FileSystem& file_system, std::string& path) {
  if (!archive_detail::IsRelativeArchivePath(path, '/')) {
    Log(Level::kWarning,
        [&] { return StorageLogLine("ConvertRelativePath").Arg(path).Text("Invalid arguments provided"); });
    return false;
  }
  path[2] = file_system.GetSeparator();
  return true;
}

// No path for an entry of another kind or with a malformed payload. The payload is copied first
// because the conversion overwrites its separator.
std::optional<std::string> ArchiveManager::GetArchivePath(const IndexEntry& entry) const {
  if (!settings_.file_system || entry.Kind() != IndexEntry::kArchived) {
    return std::nullopt;
  }
  std::string relative(entry.Payload());
  if (!ConvertRelativePath(Files(), relative)) {
    return std::nullopt;
  }
  return MakePath(settings_, base_path_, relative, true);
}

// "3f/Ab9" gives "Ab9". Without a slash `name` is left untouched; the form is not checked further.
bool ArchiveManager::GetArchiveName(const std::string& index_path, std::string& name) {
  const std::size_t slash = index_path.rfind('/');
  if (slash == std::string::npos) {
    return false;
  }
  name = index_path.substr(slash + 1);
  return true;
}

// Lists all 256 possible sub-folders without asking which exist. The prefix ends in a separator,
// so prefix plus folder name is a complete path.
ArchiveManager::DistributedFolders ArchiveManager::GetDistributedFolders() const {
  DistributedFolders result;
  result.folders.reserve(256);
  for (unsigned n = 0; n < 256; ++n) {
    result.folders.push_back(ToHexByte(n));
  }
  result.prefix = base_path_ + (settings_.file_system ? Files().GetSeparator() : '/');
  return result;
}

}  // namespace tesk::cache
