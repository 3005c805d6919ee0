/*
 * Packs and reads the binary records of the index: magic, kind byte, expiry, then a payload, with
 * a value size before the payload in archived records. Encode builds a record in a buffer the
 * entry owns, while Decode wraps bytes that belong to someone else. The accessors work from the
 * same offsets and check the size themselves, since Decode checks just the shorter header and the
 * magic.
 */
#include "platform/cache/optimized/IndexEntry.h"

#include <cstring>
#include <utility>

#include "platform/cache/optimized/LittleEndian.h"

namespace tesk::cache {
namespace {

constexpr char kMagic[4] = {'!', 'Z', 'T', 'K'};
constexpr std::size_t kKindOffset = 4;
constexpr std::size_t kExpiryOffset = 5;
constexpr std::size_t kValueSizeOffset = 13;
/// An archived entry's write tag follows its index path: a zero byte, which
/// no index path holds, and the tag.
constexpr std::size_t kTagSuffixSize = 5;

}  // namespace

IndexEntry::IndexEntry(const char* data, std::size_t size, std::shared_ptr<std::vector<char>> owner)
    : data_(data), size_(size), owner_(std::move(owner)) {}

// The pointer and size are cleared in the source because a plain copy would leave it pointing at
// bytes it no longer owns. A moved-from entry reads as empty.
IndexEntry::IndexEntry(IndexEntry&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      owner_(std::move(other.owner_)) {}

IndexEntry& IndexEntry::operator=(IndexEntry&& other) noexcept {
  if (this != &other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

StorageResult<IndexEntry> IndexEntry::Encode(char kind, std::int64_t expiry, std::uint32_t value_size,
                                             std::string_view payload, std::uint32_t write_tag) {
  if (payload.empty()) {
    return CacheError(StorageStatus::kInvalidArgument, "Invalid Slice provided");
  }
  const std::size_t header = kind == kArchived ? kArchivedHeaderSize : kHeaderSize;
  // A zero tag is not stored, so WriteTag returning 0 means no tag. Example: an archived entry
  // with a 10-byte path and a tag takes 17 + 10 + 5 = 32 bytes, with the zero byte at 27 and the
  // tag at 28 to 31.
  const std::size_t suffix = kind == kArchived && write_tag != 0 ? kTagSuffixSize : 0;
  auto bytes = std::make_shared<std::vector<char>>(header + payload.size() + suffix);
  char* out = bytes->data();
  std::memcpy(out, kMagic, sizeof(kMagic));
  out[kKindOffset] = kind;
  EncodeFixed64(out + kExpiryOffset, static_cast<std::uint64_t>(expiry));
  if (kind == kArchived) {
    EncodeFixed32(out + kValueSizeOffset, value_size);
  }
  std::memcpy(out + header, payload.data(), payload.size());
  if (suffix != 0) {
    out[header + payload.size()] = '\0';
    EncodeFixed32(out + header + payload.size() + 1, write_tag);
  }
  // Read before the call below, where the order of evaluating arguments is unspecified and bytes
  // may already be moved from. Moving the shared pointer leaves the buffer, and so out, where it
  // is.
  const std::size_t size = bytes->size();
  return IndexEntry(out, size, std::move(bytes));
}

StorageResult<IndexEntry> IndexEntry::Decode(std::string_view record) {
  if (record.size() < kHeaderSize) {
    return CacheError(StorageStatus::kInvalidArgument, "Invalid Slice provided, too small");
  }
  if (std::memcmp(record.data(), kMagic, sizeof(kMagic)) != 0) {
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid magic number");
  }
  // There is no owner: the record's bytes must outlive this entry and the views taken from it.
  return IndexEntry(record.data(), record.size(), nullptr);
}

char IndexEntry::Kind() const {
  return size_ > kKindOffset ? data_[kKindOffset] : '\0';
}

std::int64_t IndexEntry::Expiry() const {
  return size_ >= kHeaderSize ? static_cast<std::int64_t>(DecodeFixed64(data_ + kExpiryOffset)) : 0;
}

std::uint32_t IndexEntry::ValueSize() const {
  return Kind() == kArchived && size_ >= kArchivedHeaderSize ? DecodeFixed32(data_ + kValueSizeOffset) : 0;
}

bool IndexEntry::HasWriteTag() const {
  return Kind() == kArchived && size_ >= kArchivedHeaderSize + kTagSuffixSize &&
         data_[size_ - kTagSuffixSize] == '\0';
}

std::uint32_t IndexEntry::WriteTag() const { return HasWriteTag() ? DecodeFixed32(data_ + size_ - 4) : 0; }

std::string_view IndexEntry::Payload() const {
  const std::size_t header = Kind() == kArchived ? kArchivedHeaderSize : kHeaderSize;
  // In the 32-byte example the path ends at 27, giving bytes 17 to 26. A record cut off inside its
  // header has end at or below header and yields an empty view.
  const std::size_t end = HasWriteTag() ? size_ - kTagSuffixSize : size_;
  return end > header ? std::string_view(data_ + header, end - header) : std::string_view();
}

}  // namespace tesk::cache
