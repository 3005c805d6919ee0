/*
 * Walks the index database and resolves each record to its value, reading the archive when the
 * record holds just a path. Seek, Next and Prev go through PrepareIterator, which creates the
 * leveldb iterator on first use and drops the value held from the last position. Key, RawValue and
 * IndexPath return views into the iterator's current record, so they must be used before the
 * cursor moves. The archive manager is held by reference and must outlive the cursor.
 */
#include "platform/cache/optimized/src/InternalCursor.h"

#include <utility>

#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/IndexEntry.h"

namespace tesk::cache {

namespace {

ByteView ViewOf(const leveldb::Slice& slice) { return ByteView{slice.data(), slice.size()}; }

}  // namespace

std::unique_ptr<Cursor> CreateCursor(IteratorAllocator allocator, ArchiveManager& archive_manager,
                                     bool allocator_flag) {
  return std::make_unique<InternalCursor>(std::move(allocator), archive_manager, allocator_flag);
}

InternalCursor::InternalCursor(IteratorAllocator allocator, ArchiveManager& archive_manager, bool allocator_flag)
    : allocator_(std::move(allocator)), archive_manager_(archive_manager), allocator_flag_(allocator_flag) {}

CacheError InternalCursor::Reset() {
  if (!allocator_) {
    return CacheError(StorageStatus::kPreconditionFailed, "Missing iterator allocator");
  }
  // A leveldb iterator sees the database as it was when the iterator was made, so a reset is what
  // brings later writes into view. The new iterator has no position yet.
  iterator_ = allocator_(allocator_flag_);
  if (!iterator_) {
    return CacheError(StorageStatus::kPreconditionFailed, "No iterator returned by allocator");
  }
  return CacheError();
}

CacheError InternalCursor::PrepareIterator() {
  held_value_.reset();
  return iterator_ ? CacheError() : Reset();
}

CacheError InternalCursor::Seek(const std::string& key) {
  CacheError status = PrepareIterator();
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  // leveldb stops at the first key at or after the target, so success does not mean a match. With
  // keys a and c, seeking b succeeds at c and seeking d gives kNotFound; compare Key() when an
  // exact hit matters.
  iterator_->Seek(key);
  return IsPositioned() ? CacheError() : CacheError(StorageStatus::kNotFound, "Key not found");
}

CacheError InternalCursor::Next() {
  return Step(true);
}

CacheError InternalCursor::Prev() {
  return Step(false);
}

CacheError InternalCursor::Step(bool forward) {
  CacheError status = PrepareIterator();
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  // leveldb allows Next and Prev just on a valid iterator, so an unpositioned one starts at an end
  // instead. This also wraps: with keys a and b, Next gives a, b, kNotFound, then a again. Loops
  // must stop at the first kNotFound.
  if (iterator_->Valid()) {
    forward ? iterator_->Next() : iterator_->Prev();
  } else {
    forward ? iterator_->SeekToFirst() : iterator_->SeekToLast();
  }
  return IsPositioned() ? CacheError() : CacheError(StorageStatus::kNotFound, "End of iterator reached");
}

ByteView InternalCursor::Key() { return IsPositioned() ? ViewOf(iterator_->key()) : ByteView(); }

ByteView InternalCursor::RawValue() { return IsPositioned() ? ViewOf(iterator_->value()) : ByteView(); }

ByteView InternalCursor::IndexPath() {
  if (!IsPositioned()) {
    return {};
  }
  const leveldb::Slice record = iterator_->value();
  // The entry borrows the iterator's bytes, so the view returned below stays good after this local
  // entry is gone.
  const StorageResult<IndexEntry> entry = IndexEntry::Decode(std::string_view(record.data(), record.size()));
  if (!entry.IsSuccessful() || entry.GetResult().Kind() != IndexEntry::kArchived) {
    return {};
  }
  // Empty too for a record that ends inside its 17-byte header.
  const std::string_view payload = entry.GetResult().Payload();
  return payload.empty() ? ByteView() : ByteView{payload.data(), payload.size()};
}

ByteView InternalCursor::Value() {
  if (held_value_) {
    return ByteView{reinterpret_cast<const char*>(held_value_->data()), held_value_->size()};
  }
  if (!IsPositioned()) {
    return {};
  }
  const leveldb::Slice record = iterator_->value();
  const StorageResult<IndexEntry> decoded = IndexEntry::Decode(std::string_view(record.data(), record.size()));
  if (!decoded.IsSuccessful()) {
    return {};
  }
  const IndexEntry& entry = decoded.GetResult();
  if (entry.Kind() != IndexEntry::kArchived) {
    // The value itself, from the end of the header: an empty one still
    // points at its place in the record.
    return ByteView{record.data() + IndexEntry::kHeaderSize, record.size() - IndexEntry::kHeaderSize};
  }
  // Decode accepted the record on the shorter header alone, so the value size may be cut off here.
  if (record.size() < IndexEntry::kArchivedHeaderSize) {
    return {};
  }
  SharedBytes value;
  if (archive_manager_.Get(iterator_->key().ToString(), entry, value, false).code != StorageStatus::kOk || !value) {
    return {};
  }
  // Keeps the archive's bytes alive behind the returned view and spares repeated calls another
  // read. A failed read holds nothing, so the next call tries again.
  held_value_ = std::move(value);
  return ByteView{reinterpret_cast<const char*>(held_value_->data()), held_value_->size()};
}

}  // namespace tesk::cache
