/*
 * Walks a cursor over a real LevelDB index whose records either contain their value or point to an
 * archive. The iterator comes from an allocator callback, requested on first use and kept while
 * the cursor moves, which the tests verify by counting calls. Stepping covers both ends and missed
 * seeks, and the view tests compare what the cursor shows for good, expired, missing and malformed
 * records. Archived values are loaded when asked for, at most once per position.
 */
#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cache/optimized/Cursor.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"

namespace {
using tesk::cache::ByteView;
using tesk::cache::CacheError;
using tesk::cache::CreateCursor;
using tesk::cache::Cursor;
using tesk::cache::IndexEntry;
using tesk::cache::IteratorAllocator;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;

class CursorTest : public ArchiveStoreFixture {
 protected:
  CursorTest() {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* opened = nullptr;
    // EXPECT is used because ASSERT contains a return and does not compile in a constructor. The
    // base class is built first, so the directory already exists.
    EXPECT_TRUE(leveldb::DB::Open(options, dir_.Join("index"), &opened).ok());
    db_.reset(opened);
  }

  ~CursorTest() override {
    // Cursors hold iterators, which must go before their database.
    cursor_.reset();
  }

  // Hides the fixture's Put: this one writes an index record, while ArchiveStoreFixture::Put
  // stores an archive and has to be called by its full name.
  void Put(const std::string& key, const std::string& record) {
    ASSERT_TRUE(db_->Put(leveldb::WriteOptions(), key, record).ok());
  }

  /// A cursor whose allocator counts its calls and records its flag.
  Cursor& MakeCursor(bool flag = true) {
    // Replaces the previous cursor, so a reference from an earlier call must not be used
    // afterwards. The counters carry on across cursors.
    cursor_ = CreateCursor(
        [this](bool given) {
          ++allocations_;
          flags_.push_back(given);
          // A LevelDB iterator shows the database as it was when the iterator was made, so tests
          // store their records before the first move.
          return std::unique_ptr<leveldb::Iterator>(db_->NewIterator(leveldb::ReadOptions()));
        },
        *manager_, flag);
    return *cursor_;
  }

  static void ExpectStatus(const CacheError& status, StorageStatus code, const std::string& message) {
    EXPECT_EQ(status.code, code);
    EXPECT_EQ(status.message, message);
  }

  static void ExpectNoViews(Cursor& cursor) {
    EXPECT_TRUE(cursor.Key().IsEmpty());
    EXPECT_TRUE(cursor.Value().IsEmpty());
    EXPECT_TRUE(cursor.IndexPath().IsEmpty());
    EXPECT_TRUE(cursor.RawValue().IsEmpty());
  }

  std::unique_ptr<leveldb::DB> db_;
  std::unique_ptr<Cursor> cursor_;
  int allocations_ = 0;
  std::vector<bool> flags_;
};

TEST_F(CursorTest, EmptyIndex) {
  Cursor& cursor = MakeCursor();
  ExpectNoViews(cursor);
  // Creating the cursor and asking for its views needs no iterator.
  EXPECT_EQ(allocations_, 0);
  ExpectStatus(cursor.Next(), StorageStatus::kNotFound, "End of iterator reached");
  ExpectStatus(cursor.Prev(), StorageStatus::kNotFound, "End of iterator reached");
  ExpectStatus(cursor.Seek("any"), StorageStatus::kNotFound, "Key not found");
  ExpectNoViews(cursor);
  // All three moves failed, yet they shared one iterator.
  EXPECT_EQ(allocations_, 1);
}

TEST_F(CursorTest, Stepping) {
  Put("K1", Record("00/a", 'v'));
  Put("K2", Record("00/b", 'v'));
  Put("K3", Record("00/c", 'v'));
  Cursor& cursor = MakeCursor(false);
  for (const char* key : {"K1", "K2", "K3"}) {
    ExpectStatus(cursor.Next(), StorageStatus::kOk, "");
    EXPECT_EQ(cursor.Key().Text(), key);
  }
  // Running off the end leaves the cursor without a position, and from there Next starts again at
  // the first key.
  ExpectStatus(cursor.Next(), StorageStatus::kNotFound, "End of iterator reached");
  EXPECT_TRUE(cursor.Key().IsEmpty());
  ExpectStatus(cursor.Next(), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K1");

  // A key between two others lands on the greater one; callers compare.
  ExpectStatus(cursor.Seek("K2a"), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K3");
  ExpectStatus(cursor.Seek("K2"), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K2");
  // A seek past the last key also clears the position, so Next goes to the first key and, after
  // the same seek again, Prev goes to the last.
  ExpectStatus(cursor.Seek("K4"), StorageStatus::kNotFound, "Key not found");
  ExpectStatus(cursor.Next(), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K1");
  ExpectStatus(cursor.Seek("K4"), StorageStatus::kNotFound, "Key not found");
  ExpectStatus(cursor.Prev(), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K3");
  ExpectStatus(cursor.Prev(), StorageStatus::kOk, "");
  EXPECT_EQ(cursor.Key().Text(), "K2");
  // One iterator for the whole walk, made with the cursor's flag.
  EXPECT_EQ(flags_, std::vector<bool>{false});

  // Prev on a cursor that has not moved yet starts from the last key.
  Cursor& fresh = MakeCursor();
  ExpectStatus(fresh.Prev(), StorageStatus::kOk, "");
  EXPECT_EQ(fresh.Key().Text(), "K3");
  EXPECT_EQ(flags_, (std::vector<bool>{false, true}));
}

TEST_F(CursorTest, AllocatorsThatGiveNothing) {
  // An empty function object is reported with its own message instead of being called.
  auto missing = CreateCursor(IteratorAllocator(), *manager_, true);
  for (const CacheError& status : {missing->Seek("k"), missing->Next(), missing->Prev(), missing->Reset()}) {
    ExpectStatus(status, StorageStatus::kPreconditionFailed, "Missing iterator allocator");
  }

  Put("k", Record("00/a", 'v'));
  // Captured by reference, so the test can turn the allocator off while the cursor is in use.
  bool give = true;
  int calls = 0;
  auto cursor = CreateCursor(
      [&](bool) {
        ++calls;
        return std::unique_ptr<leveldb::Iterator>(give ? db_->NewIterator(leveldb::ReadOptions()) : nullptr);
      },
      *manager_, true);
  ExpectStatus(cursor->Next(), StorageStatus::kOk, "");
  EXPECT_EQ(cursor->Key().Text(), "k");
  // A Reset that gets nothing drops the iterator held.
  give = false;
  ExpectStatus(cursor->Reset(), StorageStatus::kPreconditionFailed, "No iterator returned by allocator");
  ExpectNoViews(*cursor);
  for (const CacheError& status : {cursor->Seek("k"), cursor->Next(), cursor->Prev()}) {
    ExpectStatus(status, StorageStatus::kPreconditionFailed, "No iterator returned by allocator");
  }
  // One call for the first Next, one for Reset and one for each of the three moves after it: a
  // failed allocation is not remembered but tried again.
  EXPECT_EQ(calls, 5);
}

TEST_F(CursorTest, ViewsOfEachRecordKind) {
  // Each archive holds the key whose record names it.
  const std::string archived_path = ArchiveStoreFixture::Put("a", "archived value");
  // An archive with expiry 0 reads as expired.
  const std::string expired_path = ArchiveStoreFixture::Put("b", "old value", 0);
  const std::string stored_inline =
      std::string(IndexEntry::Encode(IndexEntry::kInline, 1, 0, "inline value").GetResult().Data());
  // Means that no view is expected, as opposed to an empty string, which expects an empty view
  // with a non-null pointer.
  const std::optional<std::string> none;
  const struct {
    const char* key;
    std::string record;
    std::optional<std::string> value;
    std::optional<std::string> index_path;
  } cases[] = {
      {"a", Record(archived_path), "archived value", archived_path},
      {"b", Record(expired_path), none, expired_path},
      {"c", Record("ff/Missing"), none, "ff/Missing"},
      // An inline value whatever its expiry; an empty one still points into
      // its record.
      {"d", stored_inline, "inline value", none},
      {"e", stored_inline.substr(0, IndexEntry::kHeaderSize), "", none},
      // Archived, but too short for the archived header.
      {"f", Record(archived_path).substr(0, 15), none, none},
      {"g", "short", none, none},
      {"h", "no magic in this record", none, none},
  };
  // The keys are listed in sorted order, which is the order Next visits them, so the second loop
  // can match rows by position.
  for (const auto& c : cases) {
    Put(c.key, c.record);
  }
  Cursor& cursor = MakeCursor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(cursor.Next().code, StorageStatus::kOk);
    EXPECT_EQ(cursor.Key().Text(), c.key);
    EXPECT_EQ(cursor.RawValue().Text(), c.record);
    const ByteView value = cursor.Value();
    if (c.value) {
      // Text alone could not tell an empty inline value from an absent one, so the pointer is
      // checked too.
      EXPECT_NE(value.data, nullptr);
      EXPECT_EQ(value.Text(), *c.value);
    } else {
      EXPECT_TRUE(value.IsEmpty());
    }
    const ByteView index_path = cursor.IndexPath();
    // Rows "b" and "c" show that the path stays available when the archive is expired or missing.
    if (c.index_path) {
      EXPECT_EQ(index_path.Text(), *c.index_path);
    } else {
      EXPECT_TRUE(index_path.IsEmpty());
    }
  }
}

TEST_F(CursorTest, ArchivedValueIsReadOncePerPosition) {
  Put("a", Record(ArchiveStoreFixture::Put("a", "first")));
  Put("b", Record(ArchiveStoreFixture::Put("b", "second")));
  Cursor& cursor = MakeCursor();
  ASSERT_EQ(cursor.Next().code, StorageStatus::kOk);
  // Taken after the archives were stored, so file opens from the setup do not count.
  const int opens = files_->Calls(Operation::kOpenFile);
  const ByteView first = cursor.Value();
  EXPECT_EQ(first.Text(), "first");
  // The same address means the second call returned the loaded bytes instead of reading again.
  EXPECT_EQ(cursor.Value().data, first.data);
  EXPECT_EQ(files_->Calls(Operation::kOpenFile), opens + 1);
  ASSERT_EQ(cursor.Next().code, StorageStatus::kOk);
  EXPECT_EQ(cursor.Value().Text(), "second");
  // Moving on drops the loaded value, so the second record costs one more open.
  EXPECT_EQ(files_->Calls(Operation::kOpenFile), opens + 2);
}

}  // namespace
