#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/FileSystem.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/Archive.h"
#include "platform/cache/optimized/IndexEntry.h"
#include "platform/cache/optimized/StorageResult.h"

namespace tesk::cache {

/// The archive store of one optimized storage: every value above the
/// inline limit lives in a file of its own, "ARCHIVES/xy/name.dba" below
/// the storage's directory, named from the key's hash. An archive is
/// written as "ARCHIVES/tmp/xy_name.dbatmp" and moved into place only when
/// complete, never over an existing file; removed archives are moved to
/// "ARCHIVES/removed" for their storage to delete. Index entries name an
/// archive by its index path, "xy/name", whatever the separator.
///
/// No lock of its own: the owning storage holds its lock exclusively
/// around Put and Remove and shared around the reads. Log lines carry the
/// tag "ArchiveManager".
class ArchiveManager {
 public:
  /// Where a new archive of a key goes.
  struct DistributedPath {
    /// The sub-folder existed when the name was chosen.
    bool folder_exists = false;
    std::string name;
    /// Two lower-case hexadecimal digits.
    std::string folder;
  };

  /// The 256 sub-folder names, "00" to "ff", and the path that precedes
  /// each: the store's base path and one separator.
  struct DistributedFolders {
    std::vector<std::string> folders;
    std::string prefix;
  };

  /// Finds or creates "ARCHIVES", "removed" and "tmp" below
  /// `cache_directory` as far as the settings' mode allows; the outcome is
  /// IsValid. `settings` must outlive the manager.
  ArchiveManager(const OptimizedCacheSettings& settings, const std::string& cache_directory);

  bool IsValid() const { return valid_; }
  /// Why the manager is not valid: the failed folder step's status with
  /// the system's reason; kOk for a valid manager.
  const CacheError& InitError() const { return init_error_; }

  /// Read-write: finds or creates each folder. Read-only: requires the base
  /// folder (unless in compatibility mode) and looks at nothing else.
  bool CheckOrInitFolderStructure(const std::string& base, const std::string& removed, const std::string& temp);

  /// `cache_directory`, the separator and "ARCHIVES"; empty without a file
  /// system or a directory.
  static std::string GetBasePath(const OptimizedCacheSettings& settings, const std::string& cache_directory);
  /// `folder`, the separator, `name` and ".dba" when asked; empty for an
  /// empty folder.
  static std::string MakePath(const OptimizedCacheSettings& settings, const std::string& folder,
                              const std::string& name, bool with_extension);

  /// The sub-folder and name for a new archive of `key`. A name already
  /// taken by an archive or a temporary archive is hashed again; none when
  /// that chain returns to a name it tried or runs past 64 steps.
  std::optional<DistributedPath> GetUniqueDistributedPath(const std::string& key);
  /// `path` + ".dba" or `temp_path` + ".dbatmp" exists.
  bool ArchiveExists(const std::string& path, const std::string& temp_path);

  /// The index path of an archive file below `folder`, whose relative part
  /// is xy, `separator`, a name of letters and digits and an extension;
  /// empty for anything else.
  static std::string GetIndexPath(const std::string& path, const std::string& folder, char separator);
  /// As above over the temporary folder with '_', or the base folder with
  /// the file system's separator.
  std::string GetIndexPath(const std::string& path, bool is_temporary) const;
  /// Turns an index path into a path relative to the base folder. Index
  /// paths come from the index database, so only the form that Put writes
  /// is accepted: two lower-case hexadecimal digits, '/', letters and
  /// digits. False, with a warning, for anything else.
  static bool ConvertRelativePath(FileSystem& file_system, std::string& path);
  /// The archive file of an entry of kind 'p'; none when its index path
  /// does not convert.
  std::optional<std::string> GetArchivePath(const IndexEntry& entry) const;
  /// The text after the last '/' of an index path; false without one.
  static bool GetArchiveName(const std::string& index_path, std::string& name);

  /// Writes `value` with `key` and `expiry` as a new archive and answers
  /// its index path, which is set only on kOk. With enforce_immediate_flush
  /// the file reaches the disk before it is moved into place, and a failed
  /// sync fails the Put. A failure removes its temporary archive; only a
  /// crash leaves one, which the next open finds.
  /// `write_tag` goes into the archive's footer.
  CacheError Put(const std::string& key, const SharedBytes& value, std::int64_t expiry, std::string& index_path,
                 std::uint32_t write_tag = 0);
  /// A write tag for a new archive: never 0, and different from the tags
  /// of the writes before it (they count up from a random start, so that
  /// processes after one another do not repeat one another's tags).
  static std::uint32_t NewWriteTag();
  /// The value of `key`'s entry of kind 'p'; `value` changes only on kOk.
  /// kExpired "Archive is expired" for an expired archive unless
  /// `ignore_expiry`. An archive that another write made, though under the
  /// entry's name, is never served: kNotFound "Archive does not match its
  /// entry" when the entry has a write tag and the archive another one, and
  /// kNotFound "Archive holds another key" when the archive's stored key is
  /// not `key` (archive names collide, so a stale entry, tagged or not, may
  /// name another key's archive). A damaged archive answers kCorrupted.
  CacheError Get(const std::string& key, const IndexEntry& entry, SharedBytes& value, bool ignore_expiry);
  /// Get answered that the entry's archive holds another key.
  static bool HoldsAnotherKey(const CacheError& status);
  /// The archive at `path`, or none with `status` telling why (kNotFound
  /// "Archive file not found" for a missing file).
  static std::unique_ptr<Archive> OpenArchive(FileSystem& file_system, const std::string& path, CacheError& status);
  /// Moves a temporary archive to its final place, which `archive_path`
  /// names even when the move fails. kInvalidArgument for a path that is
  /// not one of a temporary archive below the temporary folder.
  CacheError FinalizeTemporaryArchive(const std::string& temp_archive_path, std::string& archive_path);

  /// Moves the archive of an entry of kind 'p' into "removed" and answers
  /// its new path there; `removed_path` changes only on kOk. kNotFound
  /// "File not found" when the archive is gone.
  CacheError Remove(const IndexEntry& entry, std::string& removed_path);
  /// Deletes every file below `storage_folder`/ARCHIVES, in batches of at
  /// most 1000 spread over a few threads, then the folders. Answers the
  /// removal of "ARCHIVES" itself; every other failure is logged and
  /// skipped. Nothing may use the tree meanwhile.
  static CacheError Destroy(const std::string& storage_folder, FileSystem& file_system);
  /// The files waiting in "removed", in walk order.
  std::vector<std::string> ListRemovedArchives() const;
  /// Moves the archive of `key`'s entry of kind 'p' back into the store
  /// from `removed`, the files of "removed", when the store lacks it and
  /// one of them holds that very archive: the same write tag when the entry
  /// has one, and the same key, value size and expiry. A removal that a
  /// crash cut short between moving the archive aside and writing the index
  /// leaves it there. True when it was moved back. A file that matches
  /// leaves `removed` even when it cannot be moved back, so that it is
  /// never swept while the entry names it.
  bool Reclaim(const std::string& key, const IndexEntry& entry, std::vector<std::string>& removed);
  /// Deletes every file in "removed": archives whose entries are gone but
  /// whose deletion failed or was cut short by a crash. Only after the
  /// archives an entry still names have been reclaimed. Answers how many
  /// files stay.
  std::size_t DeleteRemovedArchives();
  /// Deletes the files of `paths`, as listed from "removed".
  std::size_t DeleteRemovedArchives(const std::vector<std::string>& paths);
  DistributedFolders GetDistributedFolders() const;
  /// Every file below `folder`, at any depth, whose path is longer than
  /// `extension` and ends with it, in walk order.
  static std::vector<std::string> ListFilesWithExtension(FileSystem& file_system, const std::string& folder,
                                                         const std::string& extension);

  /// The ".dba" files below `folder` that cannot be opened or fail their
  /// checksums, in walk order; only the first with `stop_at_first`.
  static std::vector<std::string> GetInconsistentArchives(FileSystem& file_system, const std::string& folder,
                                                          bool stop_at_first);
  /// No stored archive is damaged. Files in "removed" wait for deletion
  /// and are not looked at.
  bool IsConsistent() const;
  /// An archive file in the store's sub-folders.
  struct StoredArchive {
    std::string path;
    std::uint64_t size = 0;
  };
  /// Every archive file in the sub-folders, "xy/name.dba", by index path;
  /// the walk's status (a failed walk lists what it saw before).
  CacheError ListStoredArchives(std::map<std::string, StoredArchive>& archives) const;
  /// The ".dbatmp" files below the temporary folder.
  StorageResult<std::vector<std::string>> GetTemporaryArchives() const;

 private:
  /// The refusal of Get and Remove for an invalid store or an entry that
  /// is not of kind 'p', logged under `operation`; none to go on.
  std::optional<CacheError> RefuseEntry(const char* operation, const IndexEntry& entry) const;
  static std::vector<std::string> ScanArchives(FileSystem& file_system, const std::vector<std::string>& paths,
                                               bool stop_at_first);
  /// Moves `source` into "removed" under a name no other file there has.
  CacheError MoveToRemoved(const std::string& source, const std::string& folder, const std::string& name,
                           std::string& target);
  FileSystem& Files() const { return *settings_.file_system; }

  const OptimizedCacheSettings& settings_;
  std::string base_path_;
  std::string removed_path_;
  std::string temp_path_;
  /// Set while the folders are checked, before valid_.
  CacheError init_error_;
  bool valid_ = false;
};

}  // namespace tesk::cache
