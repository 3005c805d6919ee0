#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/FileHandle.h"

namespace tesk::cache {

/// Writes one archive file: the value block (value, CRC-32C), the key
/// block (key, CRC-32C) and the footer, built in one buffer of the final
/// size and appended in one call, so the writer never leaves a record of
/// its own making half-written. Used once per file: construct, Add, Flush,
/// Sync.
class ArchiveWriter {
 public:
  /// Takes the file over; it closes when the writer (its last holder) goes.
  explicit ArchiveWriter(std::shared_ptr<FileHandle> file);

  /// Builds the archive in the buffer; nothing reaches the file yet.
  /// kInvalidArgument "Provided arguments are empty" for no value, an empty
  /// value or an empty key, with the buffer unchanged. Key and value are
  /// released in every case. `write_tag` goes into the footer.
  CacheError Add(std::string key, SharedBytes value, std::int64_t expiry, std::uint32_t write_tag = 0);
  /// A file is present and still empty, the buffer holds an archive, and
  /// the expiry is 0 or still ahead of the current second.
  bool CanFlush();
  /// Appends the whole buffer and empties it, answering the append's
  /// status; kInvalidArgument "Provided data are empty or already expired"
  /// when CanFlush is false, with the buffer kept.
  CacheError Flush();
  /// The file's sync status.
  CacheError Sync();

 private:
  std::shared_ptr<FileHandle> file_;
  std::int64_t expiry_ = 0;
  std::vector<char> buffer_;
};

}  // namespace tesk::cache
