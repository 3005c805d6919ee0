/*
 * Builds one archive in memory and writes it to its file with a single append. Add lays out the
 * value, its checksum, the key, its checksum and a footer that locates both blocks; Flush then
 * hands the buffer to the file, and Sync is a separate step that Flush does not take. A flush
 * needs an earlier Add, a file that is still empty and a record that has not expired.
 */
#include "platform/cache/optimized/ArchiveWriter.h"

#include <chrono>
#include <limits>
#include <utility>

#include "platform/cache/optimized/ArchiveBlock.h"
#include "platform/cache/optimized/ArchiveFooter.h"
#include "platform/cache/optimized/LittleEndian.h"
#include "platform/core/utils/Crc32c.h"

namespace tesk::cache {
namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// Appends `size` bytes and their CRC-32C; the buffer has room reserved,
/// so nothing is zero-filled first or moved.
void AppendBlock(std::vector<char>& buffer, const void* bytes, std::size_t size) {
  const auto* first = static_cast<const char*>(bytes);
  buffer.insert(buffer.end(), first, first + size);
  char checksum[kBlockChecksumSize];
  EncodeFixed32(checksum, utils::Crc32c(bytes, size));
  buffer.insert(buffer.end(), checksum, checksum + kBlockChecksumSize);
}

}  // namespace

ArchiveWriter::ArchiveWriter(std::shared_ptr<FileHandle> file) : file_(std::move(file)) {}

CacheError ArchiveWriter::Add(std::string key, SharedBytes value, std::int64_t expiry, std::uint32_t write_tag) {
  const std::string owned_key = std::move(key);
  const SharedBytes owned_value = std::move(value);
  if (!owned_value || owned_key.empty() || owned_value->empty()) {
    return CacheError(StorageStatus::kInvalidArgument, "Provided arguments are empty");
  }
  const std::size_t value_size = owned_value->size();
  const std::size_t key_size = owned_key.size();
  // Block handles are 32-bit: a record that does not fit them could never
  // be read back.
  if (value_size + key_size + 2 * kBlockChecksumSize > std::numeric_limits<std::uint32_t>::max()) {
    return CacheError(StorageStatus::kInvalidArgument, "Provided arguments are too large");
  }
  // From here a record added earlier but not yet flushed is replaced; an Add refused above leaves
  // it in place.
  buffer_.clear();
  buffer_.reserve(value_size + key_size + 2 * kBlockChecksumSize + ArchiveFooter::kSize);
  expiry_ = expiry;

  AppendBlock(buffer_, owned_value->data(), value_size);
  AppendBlock(buffer_, owned_key.data(), key_size);
  ArchiveFooter footer;
  footer.expiry = expiry;
  footer.write_tag = write_tag;
  // Block sizes include the checksum, so the key block starts where the value block ends: with a
  // checksum of C bytes, a 100-byte value and a 10-byte key give {0, 100 + C} and {100 + C, 10 +
  // C}.
  footer.value_block = ArchiveBlockHandle{0, static_cast<std::uint32_t>(value_size + kBlockChecksumSize)};
  footer.key_block =
      ArchiveBlockHandle{footer.value_block.size, static_cast<std::uint32_t>(key_size + kBlockChecksumSize)};
  char encoded[ArchiveFooter::kSize];
  footer.EncodeTo(encoded);
  buffer_.insert(buffer_.end(), encoded, encoded + ArchiveFooter::kSize);
  return CacheError();
}

bool ArchiveWriter::CanFlush() {
  // An expiry of 0 means none, and a record whose expiry equals the current second already counts
  // as expired.
  return file_ && file_->Size() == 0 && !buffer_.empty() && (expiry_ == 0 || NowSeconds() < expiry_);
}

CacheError ArchiveWriter::Flush() {
  if (!CanFlush()) {
    return CacheError(StorageStatus::kInvalidArgument, "Provided data are empty or already expired");
  }
  CacheError status = file_->Append(buffer_.size(), buffer_.data());
  // Swapping frees the memory, which clear() would keep. It happens after a failed append too, so
  // another attempt has to start with Add.
  std::vector<char>().swap(buffer_);
  return status;
}

CacheError ArchiveWriter::Sync() {
  if (!file_) {
    return CacheError(StorageStatus::kInvalidArgument, "file handle invalid");
  }
  return file_->Sync();
}

}  // namespace tesk::cache
