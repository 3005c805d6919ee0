/*
 * Reads one archive file whose last bytes are a footer telling where the key block and the value
 * block lie. Open takes the file's size, decodes the footer and hands out an Archive only when
 * that succeeds. The getters then answer from the decoded footer, while ReadKey, ReadValue and
 * IsConsistent go back to the file. Each block ends in a checksum of its payload, and a block's
 * position is checked against the file size before a buffer is allocated for it.
 */
#include "platform/cache/optimized/Archive.h"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/cache/optimized/ArchiveBlock.h"
#include "platform/cache/optimized/ArchiveFooter.h"
#include "platform/cache/optimized/LittleEndian.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/Crc32c.h"

namespace tesk::cache {
namespace {

constexpr const char* kArchiveLogTag = "Archive";

CacheError ShortRead() {
  return CacheError(StorageStatus::kIOError, "Less bytes read from archive then expected");
}

CacheError KeyReadFailure() {
  return CacheError(StorageStatus::kIOError, "Cannot read a key from the archive");
}

CacheError BlockChecksumMismatch() {
  return CacheError(StorageStatus::kCorrupted, "Archive block crc mismatch");
}

CacheError ValueChecksumMismatch() {
  return CacheError(StorageStatus::kCorrupted, "Block data checksum mismatch");
}

// The inner code survives only in the text: a caller sees kIOError whatever the read failed with,
// while a checksum mismatch of the value is answered as kCorrupted.
CacheError ValueReadFailure(const CacheError& inner) {
  return CacheError(StorageStatus::kIOError, "Read value from archive failed -> " + CacheErrorToString(inner));
}

}  // namespace

class Archive::Impl {
 public:
  Impl(std::shared_ptr<FileHandle> file, std::uint64_t file_size) : file_(std::move(file)), file_size_(file_size) {}

  // The subtraction needs a file of at least ArchiveFooter::kSize bytes, which Open checks before
  // it builds an Impl. On failure footer_ keeps its initial state.
  CacheError ReadFooter() {
    char bytes[ArchiveFooter::kSize];
    std::uint64_t got = 0;
    CacheError status = file_->Read(file_size_ - ArchiveFooter::kSize, sizeof(bytes), bytes, got);
    if (status.code != StorageStatus::kOk) {
      return status;
    }
    if (got != sizeof(bytes)) {
      return ShortRead();
    }
    return footer_.DecodeFrom(bytes);
  }

  /// The block lies between the file's start and the footer.
  bool Fits(const ArchiveBlockHandle& block) const {
    // Both parts of a handle are 32 bits wide, so the sum is made in 64: offset 4294967295 with
    // size 2 would otherwise wrap to 1 and seem to fit. A block that ends exactly where the footer
    // begins fits.
    return std::uint64_t{block.offset} + block.size <= file_size_ - ArchiveFooter::kSize;
  }

  // Bytes that are there but wrong give kCorrupted; a block from which no byte can come gives
  // kIOError, and a failed read its own status. With a 100-byte file and a 40-byte footer, blocks
  // must end by byte 60: offset 50 with size 20 gives kCorrupted, offset 100 with size 20 gives
  // kIOError.
  CacheError VerifyBlock(const ArchiveBlockHandle& block) const {
    if (!Fits(block)) {
      // What a read would have brought: some bytes before the end of the
      // file, which cannot be the block, or none at all.
      return block.offset < file_size_ ? BlockChecksumMismatch()
                                       : CacheError(StorageStatus::kIOError, "Cannot read block from the archive");
    }
    if (block.size == 0) {
      return CacheError(StorageStatus::kIOError, "Cannot read block from the archive");
    }
    if (block.size < kBlockChecksumSize) {
      return BlockChecksumMismatch();
    }
    std::vector<char> buffer(block.size);
    std::uint64_t got = 0;
    CacheError status = file_->Read(block.offset, buffer.size(), buffer.data(), got);
    if (status.code != StorageStatus::kOk) {
      return status;
    }
    if (got == 0) {
      return CacheError(StorageStatus::kIOError, "Cannot read block from the archive");
    }
    // A shorter read leaves the zero-filled tail, which fails the check.
    if (!VerifyBlockChecksum(buffer.data(), buffer.size())) {
      return BlockChecksumMismatch();
    }
    return CacheError();
  }

  std::shared_ptr<FileHandle> file_;
  // Taken once in Open and not asked again, so all bounds refer to the length the file had then.
  std::uint64_t file_size_;
  ArchiveFooter footer_;
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
// A moved-from Archive has no Impl, and the methods use impl_ unchecked: it may only be destroyed
// or assigned to.
Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

// On failure `archive` keeps what it held before; the error is the argument check's, the footer
// read's or the footer decoder's.
CacheError Archive::Open(std::shared_ptr<FileHandle> file, std::unique_ptr<Archive>& archive) {
  if (!file) {
    return CacheError(StorageStatus::kInvalidArgument, "FileHandler is invalid");
  }
  const std::uint64_t size = file->Size();
  // An empty file, a failed size query and a file too short for a footer
  // alike: nothing before the file's start is ever read.
  if (size < ArchiveFooter::kSize) {
    return CacheError(StorageStatus::kInvalidArgument, "Archive is invalid");
  }
  auto impl = std::make_unique<Impl>(std::move(file), size);
  CacheError status = impl->ReadFooter();
  if (status.code == StorageStatus::kOk) {
    archive.reset(new Archive(std::move(impl)));
  }
  return status;
}

std::int64_t Archive::GetExpiry() const {
  return impl_->footer_.expiry;
}

bool Archive::IsExpired() const {
  const std::int64_t expiry = impl_->footer_.expiry;
  // An expiry of 0 means expired here, not "never expires". Otherwise the expiry second itself
  // still counts as valid: with expiry 1000 the archive is live at 1000 and expired at 1001.
  if (expiry == 0) {
    return true;
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now > expiry;
}

std::uint32_t Archive::GetWriteTag() const {
  return impl_->footer_.write_tag;
}

// Counts the checksum too, so it exceeds the value's length by kBlockChecksumSize.
std::uint32_t Archive::GetValueBlockSize() const {
  return impl_->footer_.value_block.size;
}

// Every failure, a checksum mismatch included, becomes the same kIOError, and `key` changes only
// on success. The byte count is not compared: a short read is left to the checksum to refuse.
CacheError Archive::ReadKey(std::string& key) const {
  const ArchiveBlockHandle& block = impl_->footer_.key_block;
  if (!impl_->Fits(block) || block.size < kBlockChecksumSize) {
    return KeyReadFailure();
  }
  std::string local(block.size, '\0');
  std::uint64_t got = 0;
  if (impl_->file_->Read(block.offset, local.size(), local.data(), got).code != StorageStatus::kOk ||
      StripBlockChecksum(local).code != StorageStatus::kOk) {
    return KeyReadFailure();
  }
  key.swap(local);
  return CacheError();
}

// `value` is dropped first and set last, so after a failure it is null rather than stale or half
// read.
CacheError Archive::ReadValue(SharedBytes& value) const {
  const ArchiveBlockHandle& block = impl_->footer_.value_block;
  value.reset();
  if (!impl_->Fits(block)) {
    return ValueReadFailure(ShortRead());
  }
  if (block.size < kBlockChecksumSize) {
    return ValueChecksumMismatch();
  }
  // The value goes straight into a vector of exactly its length and the
  // checksum into a word of its own: no intermediate buffer, no copy to
  // trim the vector afterwards.
  const std::size_t length = block.size - kBlockChecksumSize;
  // A block that is a checksum and nothing else is an empty value: the first read is skipped and
  // the caller gets an empty vector, not a null pointer.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(length);
  std::uint64_t got = 0;
  if (length > 0) {
    CacheError status = impl_->file_->Read(block.offset, length, bytes->data(), got);
    if (status.code != StorageStatus::kOk) {
      return ValueReadFailure(status);
    }
    if (got != length) {
      return ValueReadFailure(ShortRead());
    }
  }
  char checksum[kBlockChecksumSize];
  CacheError status = impl_->file_->Read(block.offset + length, sizeof(checksum), checksum, got);
  if (status.code != StorageStatus::kOk) {
    return ValueReadFailure(status);
  }
  if (got != sizeof(checksum)) {
    return ValueReadFailure(ShortRead());
  }
  if (utils::Crc32c(bytes->data(), length) != DecodeFixed32(checksum)) {
    return ValueChecksumMismatch();
  }
  value = std::move(bytes);
  return CacheError();
}

// Reads both blocks in full and checks their checksums, so the cost grows with the value. The key
// block goes first; when it fails, the value block is not read.
bool Archive::IsConsistent() const {
  if (!impl_->file_ || impl_->file_size_ == 0 || !impl_->footer_.IsValid()) {
    return false;
  }
  CacheError status = impl_->VerifyBlock(impl_->footer_.key_block);
  if (status.code != StorageStatus::kOk) {
    TESK_LOG_WARNING(kArchiveLogTag, "Key block is not consistant, error='%s'", CacheErrorToString(status).c_str());
    return false;
  }
  status = impl_->VerifyBlock(impl_->footer_.value_block);
  if (status.code != StorageStatus::kOk) {
    TESK_LOG_WARNING(kArchiveLogTag, "Data block is not consistant, error='%s'", CacheErrorToString(status).c_str());
    return false;
  }
  return true;
}

}  // namespace tesk::cache
