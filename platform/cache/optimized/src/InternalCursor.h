#pragma once

#include <leveldb/iterator.h>

#include <memory>
#include <string>

#include "platform/cache/CacheValues.h"
#include "platform/cache/optimized/Cursor.h"

namespace tesk::cache {

/// The cursor over an optimized storage's index database.
class InternalCursor : public Cursor {
 public:
  InternalCursor(IteratorAllocator allocator, ArchiveManager& archive_manager, bool allocator_flag);
  /// The members go in reverse order: the held value, the iterator, then
  /// the allocator.
  ~InternalCursor() override = default;

  CacheError Reset() override;
  CacheError Seek(const std::string& key) override;
  CacheError Next() override;
  CacheError Prev() override;

  ByteView Key() override;
  ByteView Value() override;
  ByteView IndexPath() override;
  ByteView RawValue() override;

 private:
  /// Drops the held value and makes the iterator when there is none.
  CacheError PrepareIterator();
  /// Next when `forward`, else Prev.
  CacheError Step(bool forward);
  bool IsPositioned() const { return iterator_ && iterator_->Valid(); }

  IteratorAllocator allocator_;
  ArchiveManager& archive_manager_;
  bool allocator_flag_;
  std::unique_ptr<leveldb::Iterator> iterator_;
  SharedBytes held_value_;
};

}  // namespace tesk::cache
