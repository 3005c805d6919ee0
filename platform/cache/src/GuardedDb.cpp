/*
 * Puts a leveldb::DB in front of another one and runs its operations, closing included, through
 * LevelDbCall with a text naming the operation. Wrap takes ownership of an opened database, and
 * the wrapper deletes it when destroyed. NewIterator wraps the iterators in the same way, because
 * they go on calling into leveldb after NewIterator has returned. A new forwarding method needs
 * the same treatment, or its call would bypass LevelDbCall.
 */
#include "platform/cache/GuardedDb.h"

#include "platform/cache/LevelDbCall.h"

namespace tesk::cache {
namespace {

/// An iterator of a GuardedDb: each of its calls, and its destruction, run
/// under LevelDbCall.
class GuardedIterator final : public leveldb::Iterator {
 public:
  explicit GuardedIterator(leveldb::Iterator* iterator) noexcept : iterator_(iterator) {}
  // The inner iterator belongs to this object. leveldb requires iterators to be deleted before
  // their database, so this has to run before the GuardedDb is destroyed.
  ~GuardedIterator() override {
    LevelDbCall("The cache database's iterator, closing", [this] { delete iterator_; });
  }

  bool Valid() const override {
    return LevelDbCall("The cache database's iterator Valid", [this] { return iterator_->Valid(); });
  }
  void SeekToFirst() override {
    LevelDbCall("The cache database's iterator SeekToFirst", [this] { iterator_->SeekToFirst(); });
  }
  void SeekToLast() override {
    LevelDbCall("The cache database's iterator SeekToLast", [this] { iterator_->SeekToLast(); });
  }
  void Seek(const leveldb::Slice& target) override {
    LevelDbCall("The cache database's iterator Seek", [&] { iterator_->Seek(target); });
  }
  void Next() override {
    LevelDbCall("The cache database's iterator Next", [this] { iterator_->Next(); });
  }
  void Prev() override {
    LevelDbCall("The cache database's iterator Prev", [this] { iterator_->Prev(); });
  }
  // The slice points into memory of the inner iterator and is not copied here: it holds only until
  // the iterator is moved or deleted. The same goes for value().
  leveldb::Slice key() const override {
    return LevelDbCall("The cache database's iterator key", [this] { return iterator_->key(); });
  }
  leveldb::Slice value() const override {
    return LevelDbCall("The cache database's iterator value", [this] { return iterator_->value(); });
  }
  leveldb::Status status() const override {
    return LevelDbCall("The cache database's iterator status", [this] { return iterator_->status(); });
  }

 private:
  leveldb::Iterator* iterator_;
};

}  // namespace

// Owns `opened` from the moment of the call, whatever the outcome: callers must not delete it,
// even when this throws. A null database gives a null pointer, so a GuardedDb made here has a
// database behind it.
std::unique_ptr<leveldb::DB> GuardedDb::Wrap(leveldb::DB* opened) {
  if (opened == nullptr) {
    return nullptr;
  }
  try {
    return std::unique_ptr<leveldb::DB>(new GuardedDb(opened));
  } catch (...) {
    // No wrapper exists to close the database if its allocation failed, so it is closed here
    // before the exception goes on.
    LevelDbCall("The cache database's close", [opened] { delete opened; });
    throw;
  }
}

GuardedDb::~GuardedDb() {
  LevelDbCall("The cache database's close", [this] { delete db_; });
}

leveldb::Status GuardedDb::Put(const leveldb::WriteOptions& options, const leveldb::Slice& key,
                               const leveldb::Slice& value) {
  return LevelDbCall("The cache database's Put", [&] { return db_->Put(options, key, value); });
}

leveldb::Status GuardedDb::Delete(const leveldb::WriteOptions& options, const leveldb::Slice& key) {
  return LevelDbCall("The cache database's Delete", [&] { return db_->Delete(options, key); });
}

leveldb::Status GuardedDb::Write(const leveldb::WriteOptions& options, leveldb::WriteBatch* updates) {
  return LevelDbCall("The cache database's Write", [&] { return db_->Write(options, updates); });
}

leveldb::Status GuardedDb::Get(const leveldb::ReadOptions& options, const leveldb::Slice& key, std::string* value) {
  return LevelDbCall("The cache database's Get", [&] { return db_->Get(options, key, value); });
}

// The caller owns the returned wrapper, and deleting it deletes the inner iterator too.
leveldb::Iterator* GuardedDb::NewIterator(const leveldb::ReadOptions& options) {
  leveldb::Iterator* iterator =
      LevelDbCall("The cache database's NewIterator", [&] { return db_->NewIterator(options); });
  try {
    return new GuardedIterator(iterator);
  } catch (...) {
    // Without this the inner iterator would leak when the wrapper cannot be allocated, and would
    // still be open when the database is closed.
    LevelDbCall("The cache database's iterator, closing", [iterator] { delete iterator; });
    throw;
  }
}

// The snapshot is the inner database's own object, handed out unwrapped. That is why
// ReleaseSnapshot, and read options that carry it, can be passed to db_ unchanged.
const leveldb::Snapshot* GuardedDb::GetSnapshot() {
  return LevelDbCall("The cache database's GetSnapshot", [this] { return db_->GetSnapshot(); });
}

void GuardedDb::ReleaseSnapshot(const leveldb::Snapshot* snapshot) {
  LevelDbCall("The cache database's ReleaseSnapshot", [&] { db_->ReleaseSnapshot(snapshot); });
}

bool GuardedDb::GetProperty(const leveldb::Slice& property, std::string* value) {
  return LevelDbCall("The cache database's GetProperty", [&] { return db_->GetProperty(property, value); });
}

void GuardedDb::GetApproximateSizes(const leveldb::Range* range, int n, std::uint64_t* sizes) {
  LevelDbCall("The cache database's GetApproximateSizes", [&] { db_->GetApproximateSizes(range, n, sizes); });
}

// In leveldb a null `begin` or `end` leaves that side of the range open, so the pointers are
// passed on as they are and not dereferenced here.
void GuardedDb::CompactRange(const leveldb::Slice* begin, const leveldb::Slice* end) {
  LevelDbCall("The cache database's CompactRange", [&] { db_->CompactRange(begin, end); });
}

}  // namespace tesk::cache
