#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

// A storage whose disk stops at a chosen point of a removal or an
// overwrite, as a crash there would leave it, and what the next open makes
// of it: every key whole with one value, or gone, and no archive that no
// entry names.

namespace {

using tesk::cache::CacheError;
using tesk::cache::OnDiskStorage;
using tesk::cache::kOpenDefault;
using tesk::cache::kOpenReadOnly;
using tesk::test::LogCapture;
using tesk::test::FaultInjectingEnv;
using tesk::test::OnDiskStorageFixture;
using Operation = tesk::test::FaultInjectingFileSystem::Operation;

/// Paths within the archive store that a stop point watches.
constexpr const char* kStopTempFolder = "/ARCHIVES/tmp/";
constexpr const char* kStopRemovedFolder = "/ARCHIVES/removed/";

class OnDiskStorageCrashTest : public OnDiskStorageFixture {
 protected:
  /// After the `count`-th `operation` on a path containing `part`, nothing
  /// more reaches the disk: neither the file system nor the index
  /// database.
  void StopDiskAfter(Operation operation, const std::string& part, int count = 1) {
    files_->After(
        operation, part,
        [this] {
          files_->Freeze();
          for (const auto env_operation :
               {FaultInjectingEnv::Operation::kNewWritableFile, FaultInjectingEnv::Operation::kRemoveFile,
                FaultInjectingEnv::Operation::kRenameFile, FaultInjectingEnv::Operation::kAppend,
                FaultInjectingEnv::Operation::kSync}) {
            env_.Fail(env_operation);
          }
        },
        count);
  }

  /// Drops the crashed storage (whatever it tries now fails) and opens the
  /// folder again on a healthy disk.
  std::unique_ptr<OnDiskStorage> Restart(std::unique_ptr<OnDiskStorage> crashed) {
    crashed.reset();
    files_->Heal();
    env_.Heal();
    auto storage = MakeStorage();
    const auto opened = storage->Open();
    // A store cut short may leave a temporary archive, which the open
    // completes or discards.
    EXPECT_TRUE(opened.code == StorageStatus::kOk || opened.code == StorageStatus::kRepaired) << opened.message;
    return storage;
  }

  /// The value of `key` in short: its size and first byte, or the status.
  static std::string Summary(OnDiskStorage& storage, const std::string& key) {
    const std::string value = Value(storage, key);
    if (value.rfind("k", 0) == 0) {
      return value;
    }
    return std::to_string(value.size()) + " x " + value.substr(0, 1);
  }
  static std::string Summary(const std::string& value) { return std::to_string(value.size()) + " x " + value.substr(0, 1); }

  /// Closes `storage` and checks that the size it answered matches the
  /// records left in its index, and that every file below "ARCHIVES" is an
  /// archive an entry names: so the size counts every archive on disk.
  void ExpectExactSize(std::unique_ptr<OnDiskStorage> storage) {
    const std::uint64_t answered = storage->Size();
    storage.reset();
    std::uint64_t counted = kReserve;
    std::set<std::string> named;
    for (const auto& [key, record] : ReadIndex()) {
      if (key.rfind("internal::", 0) != 0) {
        counted += Accounted(key, record);
      }
      const auto entry = tesk::cache::IndexEntry::Decode(record);
      if (entry.IsSuccessful() && entry.GetResult().Kind() == tesk::cache::IndexEntry::kArchived) {
        named.insert(Dir("ARCHIVES/" + std::string(entry.GetResult().Payload()) + ".dba"));
      }
    }
    EXPECT_EQ(answered, counted);
    for (const auto& file : std::filesystem::recursive_directory_iterator(Dir("ARCHIVES"))) {
      if (file.is_regular_file()) {
        EXPECT_EQ(named.count(file.path().string()), 1u) << "no entry names " << file.path();
      }
    }
  }

  /// The archive files in the store's sub-folders.
  std::vector<std::string> StoredArchives() const {
    std::vector<std::string> paths;
    for (const auto& file : std::filesystem::recursive_directory_iterator(Dir("ARCHIVES"))) {
      const std::string path = file.path().string();
      if (file.is_regular_file() && path.find("/ARCHIVES/removed/") == std::string::npos &&
          path.find("/ARCHIVES/tmp/") == std::string::npos) {
        paths.push_back(path);
      }
    }
    return paths;
  }
};

TEST_F(OnDiskStorageCrashTest, EveryKeyComesBackWithOneValueOrGone) {
  const std::string old_large(70000, 'o');
  const std::string new_large(80000, 'n');
  const std::string old_small(1000, 'o');
  const std::string new_small(1000, 'n');
  struct Case {
    const char* name;
    const std::string* before;  // null: no value before
    const std::string* written;  // null: a removal
    bool make_protected;
    Operation stop_after;
    const char* path_part;
    const std::string* expected;  // null: gone
  };
  const Case cases[] = {
      // A removal moves the archive aside, then deletes the entry, then the
      // file: the entry still names the moved file, which comes back.
      {"removal, archive moved", &old_large, nullptr, false, Operation::kRenameFile, kStopRemovedFolder, &old_large},
      {"removal, file deleted", &old_large, nullptr, false, Operation::kRemoveFile, kStopRemovedFolder, nullptr},
      // An overwrite writes and finalizes the new archive, switches the
      // entry in one write, then takes the old archive away.
      {"overwrite, temporary opened", &old_large, &new_large, false, Operation::kOpenFile, kStopTempFolder, &old_large},
      {"overwrite, temporary written", &old_large, &new_large, false, Operation::kAppend, kStopTempFolder, &old_large},
      {"overwrite, archive in place", &old_large, &new_large, false, Operation::kRenameFile, kStopTempFolder, &old_large},
      {"overwrite, old archive moved", &old_large, &new_large, false, Operation::kRenameFile, kStopRemovedFolder, &new_large},
      {"overwrite, old archive deleted", &old_large, &new_large, false, Operation::kRemoveFile, kStopRemovedFolder, &new_large},
      {"overwrite inline over archive", &old_large, &new_small, false, Operation::kRenameFile, kStopRemovedFolder, &new_small},
      {"overwrite archive over inline", &old_small, &new_large, false, Operation::kRenameFile, kStopTempFolder, &old_small},
      {"protected, archive in place", &old_large, &new_large, true, Operation::kRenameFile, kStopTempFolder, &old_large},
      {"protected, old archive moved", &old_large, &new_large, true, Operation::kRenameFile, kStopRemovedFolder, &new_large},
      // A complete temporary archive is indexed at the next open only for
      // a key without an entry: it never replaces the value in place.
      {"overwrite, temporary synced", &old_large, &new_large, false, Operation::kSync, kStopTempFolder, &old_large},
      {"first store, temporary synced", nullptr, &new_large, false, Operation::kSync, kStopTempFolder, &new_large},
      {"first store, archive in place", nullptr, &new_large, false, Operation::kRenameFile, kStopTempFolder, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dir());
    auto storage = OpenStorage();
    ASSERT_EQ(storage->Put("keep", Bytes(10, 'k'), kNever).code, StorageStatus::kOk);
    if (c.before != nullptr) {
      ASSERT_EQ(storage->Put("key", Bytes(c.before->size(), 'o'), kNever).code, StorageStatus::kOk);
    }
    if (c.make_protected) {
      ASSERT_TRUE(storage->Protect({"key"}));
    }

    StopDiskAfter(c.stop_after, c.path_part);
    if (c.written != nullptr) {
      storage->Put("key", Bytes(c.written->size(), c.written->front()), kNever);
    } else {
      storage->Remove("key");
    }
    storage = Restart(std::move(storage));

    const std::string expected = c.expected != nullptr ? Summary(*c.expected) : "kNotFound - Key not found in storage";
    EXPECT_EQ(Summary(*storage, "key"), expected);
    EXPECT_EQ(storage->Contains("key"), c.expected != nullptr);
    EXPECT_EQ(Value(*storage, "keep"), std::string(10, 'k'));
    EXPECT_EQ(storage->IsProtectedKey("key"), c.make_protected);
    // Nothing waits in "removed" once the open has swept it.
    EXPECT_TRUE(std::filesystem::is_empty(Dir("ARCHIVES/removed")));
    ExpectExactSize(std::move(storage));
  }
}

TEST_F(OnDiskStorageCrashTest, PrefixRemovalCutShortKeepsEveryKeyWhole) {
  auto storage = OpenStorage();
  for (const char* key : {"p/a", "p/b"}) {
    ASSERT_EQ(storage->Put(key, Bytes(70000, key[2]), kNever).code, StorageStatus::kOk);
  }
  // Both archives are moved aside before the batch that deletes the
  // entries: the disk stops in between.
  StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder, 2);
  storage->RemoveKeysWithPrefix("p/");
  storage = Restart(std::move(storage));
  EXPECT_EQ(Summary(*storage, "p/a"), "70000 x a");
  EXPECT_EQ(Summary(*storage, "p/b"), "70000 x b");
  EXPECT_TRUE(storage->Contains("p/a"));
  EXPECT_TRUE(std::filesystem::is_empty(Dir("ARCHIVES/removed")));
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, OpenCutShortWhileGivingAnArchiveBackLosesNothing) {
  {
    auto storage = OpenStorage();
    ASSERT_EQ(storage->Put("key", Bytes(70000, 'o'), kNever).code, StorageStatus::kOk);
    StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
    storage->Remove("key");
    storage.reset();
  }
  // The next open dies right after it moved the archive back.
  files_->Heal();
  env_.Heal();
  auto storage = MakeStorage();
  StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
  storage->Open();
  storage = Restart(std::move(storage));
  EXPECT_EQ(Summary(*storage, "key"), "70000 x o");
  EXPECT_TRUE(storage->Contains("key"));
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, SweepKeepsOnlyArchivesThatNoEntryNames) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("key", Bytes(70000, 'o'), kNever).code, StorageStatus::kOk);
  StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
  storage->Remove("key");
  // Beside the moved archive: garbage, and an archive of the same key with
  // another value, as a removal whose deletion failed leaves it.
  WriteFile(Dir("ARCHIVES/removed/garbage.dba"), "x");
  WriteFile(Dir("ARCHIVES/removed/00_other.dba"), ArchiveBytes("key", std::string(500, 'z')));
  storage = Restart(std::move(storage));
  EXPECT_EQ(Summary(*storage, "key"), "70000 x o");
  EXPECT_TRUE(std::filesystem::is_empty(Dir("ARCHIVES/removed")));
}

TEST_F(OnDiskStorageCrashTest, OverwriteCutShortBeforeTheOldArchiveMovesLeavesNoUnnamedArchive) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("key", Bytes(70000, 'o'), kNever).code, StorageStatus::kOk);
  // The old archive never reaches "removed", as a crash right after the
  // index write that switched the key to its new value leaves it.
  files_->Fail(Operation::kRenameFile, CacheError(StorageStatus::kIOError, "stopped"), kStopRemovedFolder);
  ASSERT_EQ(storage->Put("key", Bytes(80000, 'n'), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(StoredArchives().size(), 2u);
  LogCapture log;
  storage = Restart(std::move(storage));
  EXPECT_TRUE(log.Contains("Deleted archives that no entry names, count=1, bytes="));
  EXPECT_EQ(Summary(*storage, "key"), "80000 x n");
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, AnUnnamedArchiveThatCannotBeDeletedIsCounted) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("keep", Bytes(10, 'k'), kNever).code, StorageStatus::kOk);
  storage.reset();
  const std::string unnamed = ArchiveBytes("gone", std::string(70000, 'g'));
  WriteFile(Dir("ARCHIVES/0a/MTIz.dba"), unnamed);
  const std::uint64_t keep = Accounted("keep", ReadIndex().at("keep"));

  files_->Fail(Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "refused"), "0a/MTIz");
  storage = OpenStorage();
  EXPECT_EQ(storage->Size(), kReserve + keep + unnamed.size());
  storage.reset();
  EXPECT_TRUE(Exists(Dir("ARCHIVES/0a/MTIz.dba")));

  files_->Heal();
  storage = OpenStorage();
  EXPECT_EQ(storage->Size(), kReserve + keep);
  EXPECT_FALSE(Exists(Dir("ARCHIVES/0a/MTIz.dba")));
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, RemovalCutShortIsAMissForReadOnlyAndProtectedOpens) {
  struct Case {
    const char* name;
    Kind kind;
    std::uint8_t options;
  };
  const Case cases[] = {
      {"read-only", Kind::Mutable, kOpenReadOnly},
      {"protected", Kind::Protected, kOpenDefault},
      {"protected, read-only", Kind::Protected, kOpenReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dir());
    auto storage = OpenStorage();
    ASSERT_EQ(storage->Put("keep", Bytes(10, 'k'), kNever).code, StorageStatus::kOk);
    ASSERT_EQ(storage->Put("other", Bytes(70000, 'a'), kNever).code, StorageStatus::kOk);
    ASSERT_EQ(storage->Put("key", Bytes(70000, 'o'), kNever).code, StorageStatus::kOk);
    StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
    storage->Remove("key");
    storage.reset();
    files_->Heal();
    env_.Heal();

    const auto before = Snapshot();
    auto opened = MakeStorage(c.kind);
    const CacheError status = opened->Open(c.options);
    ASSERT_EQ(status.code, StorageStatus::kOk) << status.message;
    EXPECT_FALSE(opened->Contains("key"));
    EXPECT_EQ(Summary(*opened, "key"), "kNotFound - Archive file not found");
    EXPECT_FALSE(opened->Contains("key"));
    EXPECT_EQ(Value(*opened, "keep"), std::string(10, 'k'));
    EXPECT_EQ(Summary(*opened, "other"), "70000 x a");
    opened.reset();
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(OnDiskStorageCrashTest, AnOlderArchiveOfTheKeyIsNeverReclaimed) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("key", Bytes(70000, 'a'), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(StoredArchives().size(), 1u);
  const std::string older = ReadFile(StoredArchives().front());
  ASSERT_EQ(storage->Put("key", Bytes(70000, 'b'), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(StoredArchives().size(), 1u);
  const std::filesystem::path current = StoredArchives().front();
  StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
  storage->Remove("key");
  ASSERT_TRUE(Exists(Dir("ARCHIVES/removed/" + current.filename().string())));
  // The older value of the same key, size and expiry waits under the other
  // name the removed archive could have had, which the open tries first,
  // as an earlier overwrite whose deletion failed leaves it.
  WriteFile(Dir("ARCHIVES/removed/" + current.parent_path().filename().string() + "_" + current.filename().string()),
            older);
  storage = Restart(std::move(storage));
  EXPECT_EQ(Summary(*storage, "key"), "70000 x b");
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, AnotherWritesArchiveUnderTheEntrysNameIsNeverServed) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("keep", Bytes(10, 'k'), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Put("key", Bytes(70000, 'a'), kNever).code, StorageStatus::kOk);
  const std::string named = StoredArchives().front();
  StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
  storage->Remove("key");
  storage.reset();
  // Under the name the entry still holds: an archive of the key that a
  // store cut short before its index write left there.
  WriteFile(named, ArchiveBytes("key", std::string(70000, 'z')));
  files_->Heal();
  env_.Heal();

  const auto before = Snapshot();
  storage = MakeStorage();
  ASSERT_EQ(storage->Open(kOpenReadOnly).code, StorageStatus::kOk);
  EXPECT_EQ(Summary(*storage, "key"), "kNotFound - Archive does not match its entry");
  storage.reset();
  EXPECT_EQ(Snapshot(), before);

  storage = OpenStorage();
  EXPECT_EQ(Summary(*storage, "key"), "kNotFound - Archive does not match its entry");
  EXPECT_FALSE(storage->Contains("key"));
  EXPECT_EQ(Summary(*storage, "key"), "kNotFound - Key not found in storage");
  EXPECT_EQ(Value(*storage, "keep"), std::string(10, 'k'));
  EXPECT_FALSE(Exists(named));
  ExpectExactSize(std::move(storage));
}

TEST_F(OnDiskStorageCrashTest, AFolderWrittenBeforeWriteTagsServesItsValues) {
  // Entries and archives as stored before writes were tagged: no tag after
  // the index path, a zero word in the footer.
  Prepare();
  const std::string value(70000, 'v');
  WriteIndex({{"abc", Record('p', "8b/NzU1ODA0", kNever, 70000)}, {"small", Record('v', "inline")}});
  WriteFile(Dir("ARCHIVES/8b/NzU1ODA0.dba"), ArchiveBytes("abc", value));
  const auto before = Snapshot();
  for (const std::uint8_t options : {kOpenReadOnly, kOpenDefault}) {
    SCOPED_TRACE(static_cast<int>(options));
    auto storage = MakeStorage();
    const CacheError opened = storage->Open(options);
    ASSERT_EQ(opened.code, StorageStatus::kOk) << opened.message;
    EXPECT_TRUE(storage->Contains("abc"));
    EXPECT_EQ(Value(*storage, "abc"), value);
    EXPECT_EQ(Value(*storage, "small"), "inline");
    if (options == kOpenReadOnly) {
      storage.reset();
      EXPECT_EQ(Snapshot(), before);
    } else {
      // A removal cut short gives the archive back by what it shares with
      // its entry.
      StopDiskAfter(Operation::kRenameFile, kStopRemovedFolder);
      storage->Remove("abc");
      storage = Restart(std::move(storage));
      EXPECT_EQ(Value(*storage, "abc"), value);
      ExpectExactSize(std::move(storage));
    }
  }
}

}  // namespace
