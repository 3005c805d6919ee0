#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"

// A storage whose disk stops at a chosen point of a removal or an
// overwrite, as a crash there would leave it, and what the next open makes
// of it: every key whole with one value, or gone.

namespace {

using tesk::cache::OnDiskStorage;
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
  /// records left in its index.
  void ExpectExactSize(std::unique_ptr<OnDiskStorage> storage) {
    const std::uint64_t answered = storage->Size();
    storage.reset();
    std::uint64_t counted = kReserve;
    for (const auto& [key, record] : ReadIndex()) {
      if (key.rfind("internal::", 0) != 0) {
        counted += Accounted(key, record);
      }
    }
    EXPECT_EQ(answered, counted);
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

}  // namespace
