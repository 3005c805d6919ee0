#pragma once

#include <leveldb/iterator.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/optimized/ByteView.h"

namespace tesk::cache {

class ArchiveManager;

/// Makes a fresh iterator over a storage's index database, or null. The
/// flag is the cursor's own, handed on unchanged.
using IteratorAllocator = std::function<std::unique_ptr<leveldb::Iterator>(bool flag)>;

/// A walk over one storage's index database, one entry at a time. It makes
/// its iterator through its allocator at the first move and keeps it, so it
/// sees the database as it was then. At each position it hands out the key,
/// the stored record, the archive's index path or the value, an archived
/// value read through the storage's ArchiveManager. A cursor lives within
/// one walk of its storage: it must go before the storage closes its index
/// or its archives. Not thread-safe; it writes no log lines.
///
/// Views point into the iterator's current entry, or into the value read
/// at this position; they hold until the cursor moves or goes.
class Cursor {
 public:
  virtual ~Cursor() = default;

  /// Asks the allocator for a new, unpositioned iterator, which replaces
  /// the current one even when it is null. kPreconditionFailed "Missing
  /// iterator allocator" (the iterator stays) or "No iterator returned by
  /// allocator".
  virtual CacheError Reset() = 0;
  /// Moves to the first key equal to or after `key`: kOk there, also on a
  /// greater key (callers compare Key() with what they asked for), else
  /// kNotFound "Key not found".
  virtual CacheError Seek(const std::string& key) = 0;
  /// The next key, or the first one from an unpositioned cursor. kNotFound
  /// "End of iterator reached" past the end; the next call starts over.
  virtual CacheError Next() = 0;
  /// The mirror of Next, from the last key.
  virtual CacheError Prev() = 0;

  virtual ByteView Key() = 0;
  /// The value: an inline one as stored, whatever its expiry; an archived
  /// one read from its archive once per position, empty when that fails
  /// (missing or expired archive). Empty for a record that does not decode.
  virtual ByteView Value() = 0;
  /// The archive's index path of an archived entry; empty otherwise.
  virtual ByteView IndexPath() = 0;
  /// The stored record, undecoded.
  virtual ByteView RawValue() = 0;
};

/// A cursor that calls neither the allocator nor the archive store yet.
/// `archive_manager` must outlive it.
std::unique_ptr<Cursor> CreateCursor(IteratorAllocator allocator, ArchiveManager& archive_manager, bool allocator_flag);

}  // namespace tesk::cache
