#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/FileHandle.h"

namespace tesk::cache {

/// The read side of one archive file, a finished or a temporary one. Open
/// reads and checks the footer, the only thing an Archive remembers; every
/// other read goes to the file again. The file's bytes are outside input:
/// a block that does not lie between the file's start and its footer, or
/// that is too short for its checksum, is refused before anything is read
/// or sized from it. Short-lived and not shared between threads. Warnings
/// go out with the tag "Archive".
class Archive {
 public:
  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;

  /// On kOk `archive` holds the new Archive (one it held before is
  /// dropped); otherwise it keeps what it held. kInvalidArgument
  /// "FileHandler is invalid" without a file, "Archive is invalid" for a
  /// file too short to hold a footer; the footer read's status; the
  /// footer's kCorrupted checks.
  static CacheError Open(std::shared_ptr<FileHandle> file, std::unique_ptr<Archive>& archive);

  /// The footer's expiry, seconds since 1970.
  std::int64_t GetExpiry() const;
  /// The expiry is 0, or the current second is past it.
  bool IsExpired() const;
  /// The footer's write tag; 0 for an archive written without one.
  std::uint32_t GetWriteTag() const;
  /// The value block's size: the value's length plus 4.
  std::uint32_t GetValueBlockSize() const;
  /// The stored key. kIOError "Cannot read a key from the archive" for any
  /// failure, leaving `key` unchanged.
  CacheError ReadKey(std::string& key) const;
  /// The stored value in a new vector of exactly its length. On failure the
  /// pointer is null: kCorrupted "Block data checksum mismatch", or
  /// kIOError "Read value from archive failed -> " and the inner status
  /// (a short read: kIOError "Less bytes read from archive then expected").
  CacheError ReadValue(SharedBytes& value) const;
  /// Both blocks are present, can be read and match their checksums; a
  /// failing block is logged at warning.
  bool IsConsistent() const;

 private:
  class Impl;
  explicit Archive(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tesk::cache
