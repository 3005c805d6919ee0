#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <leveldb/db.h>
#include <leveldb/iterator.h>

namespace tesk::cache {

/// An open leveldb database whose every call, the calls of its iterators
/// and its own destruction run under LevelDbCall: a throw out of leveldb
/// (out of memory) ends the process naming the call, rather than leaving a
/// database whose next call or close would wait for good. The caches hold
/// every database they open through one, so that no caller meets a throw
/// out of leveldb. What the wrapped calls answer is leveldb's answer.
class GuardedDb final : public leveldb::DB {
 public:
  /// Takes `opened` (null answers null). Should memory for the wrapper not
  /// be had, closes `opened`, which is sound, and throws std::bad_alloc.
  static std::unique_ptr<leveldb::DB> Wrap(leveldb::DB* opened);

  ~GuardedDb() override;

  leveldb::Status Put(const leveldb::WriteOptions& options, const leveldb::Slice& key,
                      const leveldb::Slice& value) override;
  leveldb::Status Delete(const leveldb::WriteOptions& options, const leveldb::Slice& key) override;
  leveldb::Status Write(const leveldb::WriteOptions& options, leveldb::WriteBatch* updates) override;
  leveldb::Status Get(const leveldb::ReadOptions& options, const leveldb::Slice& key, std::string* value) override;
  /// A guarded iterator; throws std::bad_alloc (and frees leveldb's) when
  /// memory for the wrapper cannot be had.
  leveldb::Iterator* NewIterator(const leveldb::ReadOptions& options) override;
  const leveldb::Snapshot* GetSnapshot() override;
  void ReleaseSnapshot(const leveldb::Snapshot* snapshot) override;
  bool GetProperty(const leveldb::Slice& property, std::string* value) override;
  void GetApproximateSizes(const leveldb::Range* range, int n, std::uint64_t* sizes) override;
  void CompactRange(const leveldb::Slice* begin, const leveldb::Slice* end) override;

 private:
  explicit GuardedDb(leveldb::DB* db) noexcept : db_(db) {}

  leveldb::DB* db_;
};

}  // namespace tesk::cache
