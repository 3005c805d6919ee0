/*
 * Checks what a manager settles before any archive is read or written: the folder structure in
 * each open mode, the translation between index paths and file paths, and the choice of a free
 * name for a new archive. Index paths are treated as input that may be damaged, so refused forms
 * outnumber accepted ones in the tables. Name collisions are set up by placing files by hand. The
 * last tests cover StorageLogLine, whose text the log checks elsewhere depend on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/ArchiveName.h"
#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::ArchiveManager;
using tesk::cache::CacheError;
using tesk::cache::FileSystemPosix;
using tesk::cache::kOpenReadOnly;
using tesk::cache::OptimizedCacheSettings;
using tesk::cache::StorageLogLine;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;

using ArchiveManagerTest = ArchiveStoreFixture;

TEST_F(ArchiveManagerTest, ReadWriteCreatesTheFolders) {
  EXPECT_TRUE(manager_->IsValid());
  // The empty name stands for "ARCHIVES" itself.
  for (const char* folder : {"", "removed", "tmp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(Archives(folder))) << folder;
  }
  // A second manager finds them.
  LogCapture log;
  ArchiveManager again(settings_, dir_.Path());
  EXPECT_TRUE(again.IsValid());
  EXPECT_TRUE(log.Contains("CheckOrInitFolderStructure(" + Archives() +
                           ") Complete, is_read_only=false, compatibility_mode=false"));
}

TEST(ArchiveManagerModesTest, FolderCheckFollowsTheMode) {
  struct Case {
    const char* name;
    bool read_only;
    bool compat;
    const char* existing;  // folders made before, below ARCHIVES; null: no ARCHIVES
    bool valid;
    const char* line;
  };
  // Without compatibility mode, read-only needs an existing "ARCHIVES" but tolerates missing "tmp"
  // and "removed". With it, a missing "ARCHIVES" is accepted as well.
  const Case cases[] = {
      {"read-only, missing base", true, false, nullptr, false,
       "Can't initialize folder, status=kCorrupted - Folder is missing"},
      {"read-only, base without tmp and removed", true, false, "", true,
       "Complete, is_read_only=true, compatibility_mode=false"},
      {"read-only compat, nothing", true, true, nullptr, true, "Complete, is_read_only=true, compatibility_mode=true"},
      {"read-write compat, nothing", false, true, nullptr, true,
       "Complete, is_read_only=false, compatibility_mode=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    // Null is told apart from the empty string here: null leaves the directory bare, and an empty
    // string makes "ARCHIVES" with nothing inside.
    if (c.existing != nullptr) {
      std::filesystem::create_directories(dir.Join("ARCHIVES"));
    }
    OptimizedCacheSettings settings;
    settings.file_system = std::make_shared<FileSystemPosix>();
    settings.open_options = c.read_only ? kOpenReadOnly : tesk::cache::kOpenDefault;
    settings.compatibility_mode = c.compat;
    LogCapture log;
    ArchiveManager manager(settings, dir.Path());
    EXPECT_EQ(manager.IsValid(), c.valid);
    EXPECT_TRUE(log.Contains(c.line));
    if (c.read_only) {
      EXPECT_FALSE(std::filesystem::exists(dir.Join("ARCHIVES/tmp"))) << "read-only creates nothing";
    }
  }

  // Without a file system or a directory nothing is made.
  OptimizedCacheSettings no_files;
  LogCapture log;
  ArchiveManager manager(no_files, "/tmp");
  EXPECT_FALSE(manager.IsValid());
  // The missing file system is a null pointer, which the log writes as sixteen zeros.
  EXPECT_TRUE(log.Contains("GetBasePath(0000000000000000, /tmp) Invalid arguments provided"));
  // GetBasePath has returned an empty path by now, and empty arguments are logged as a pair of
  // quotes.
  EXPECT_TRUE(log.Contains("CheckOrInitFolderStructure(\"\", \"\") Invalid arguments provided"));
  // An invalid manager can still be asked for a path and answers with none.
  EXPECT_FALSE(manager.GetArchivePath(tesk::cache::IndexEntry()).has_value());
}

TEST_F(ArchiveManagerTest, AFolderThatCannotBeCreatedInvalidatesTheStore) {
  TempDirectory dir;
  files_->Fail(Operation::kCreateDirectory, CacheError(StorageStatus::kNoSpaceLeft, "No space left on device"),
               "removed");
  LogCapture log;
  ArchiveManager manager(settings_, dir.Path());
  EXPECT_FALSE(manager.IsValid());
  EXPECT_TRUE(log.Contains("CheckOrInitFolderStructure(" + dir.Join("ARCHIVES/removed") +
                           ") Can't initialize folder, status=kNoSpaceLeft - No space left on device"));
  // The folders are made in the order "ARCHIVES", "removed", "tmp", and the first failure ends the
  // work. What was made before it stays, and "tmp" is not tried.
  EXPECT_TRUE(std::filesystem::exists(dir.Join("ARCHIVES")));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("ARCHIVES/tmp")));
}

TEST_F(ArchiveManagerTest, PathForms) {
  // The directory is joined as given, so a trailing slash is doubled. POSIX reads the two as one.
  EXPECT_EQ(ArchiveManager::GetBasePath(settings_, "/a/b/"), "/a/b//ARCHIVES");
  EXPECT_EQ(ArchiveManager::GetBasePath(settings_, ""), "");
  EXPECT_EQ(ArchiveManager::MakePath(settings_, "/x", "n", true), "/x/n.dba");
  EXPECT_EQ(ArchiveManager::MakePath(settings_, "/x", "n", false), "/x/n");
  // An empty folder marks a failure further up and gives an empty path, not "/n.dba", which would
  // point to the root.
  EXPECT_EQ(ArchiveManager::MakePath(settings_, "", "n", true), "");

  const std::string base = Archives();
  const std::string temp = Archives("tmp");
  struct IndexCase {
    std::string path;
    std::string folder;
    char separator;
    const char* index_path;  // empty: refused
  };
  // A path is accepted if it lies in the given folder, has that folder's extension and splits into
  // a sub-folder of two lowercase hex digits and a plain name. The third row is a temporary path
  // asked for as a finished one, and each later row breaks the form in one place or is empty.
  const IndexCase index_cases[] = {
      {base + "/8b/NzU1ODA0.dba", base, '/', "8b/NzU1ODA0"},
      {temp + "/8b_NzU1ODA0.dbatmp", temp, '_', "8b/NzU1ODA0"},
      {temp + "/8b_NzU1ODA0.dbatmp", base, '/', ""},
      {base + "/8bc/NzU1ODA0.dba", base, '/', ""},
      {base + "/8b/NzU1ODA0", base, '/', ""},
      {"/elsewhere/8b/NzU1ODA0.dba", base, '/', ""},
      {base + "/8b/../../x.dba", base, '/', ""},
      {base + "/8b/sub/x.dba", base, '/', ""},
      {base + "/8B/x.dba", base, '/', ""},
      {base + "/8b/.dba", base, '/', ""},
      {"", base, '/', ""},
  };
  for (const IndexCase& c : index_cases) {
    EXPECT_EQ(ArchiveManager::GetIndexPath(c.path, c.folder, c.separator), c.index_path) << c.path;
  }
  // The flag picks the folder and the separator together: true means "tmp" with an underscore,
  // false means "ARCHIVES" with a slash. A path of the other kind gives an empty result.
  EXPECT_EQ(manager_->GetIndexPath(temp + "/ab_cd.dbatmp", true), "ab/cd");
  EXPECT_EQ(manager_->GetIndexPath(temp + "/ab_cd.dbatmp", false), "");
  EXPECT_EQ(manager_->GetIndexPath(base + "/ab/cd.dba", false), "ab/cd");

  std::string name = "kept";
  EXPECT_FALSE(ArchiveManager::GetArchiveName("8bNzU1ODA0", name));
  EXPECT_EQ(name, "kept");
  EXPECT_TRUE(ArchiveManager::GetArchiveName("8b/NzU1ODA0", name));
  EXPECT_EQ(name, "NzU1ODA0");
}

TEST_F(ArchiveManagerTest, IndexPathsFromTheIndexAreCheckedBeforeUse) {
  struct Case {
    const char* index_path;
    bool accepted;
  };
  // Accepted paths have two lowercase hex digits, one slash and a name that is not empty and has
  // no dot, slash or backslash. That rules out ".." and absolute paths without looking at the
  // disk.
  const Case cases[] = {
      {"8b/NzU1ODA0", true}, {"00/a", true},     {"8bNzU1ODA0", false}, {"../../x/y", false},
      {"8b/../x", false},    {"8b/a/b", false},  {"8B/abc", false},     {"8b/", false},
      {"g0/abc", false},     {"8b/ab.c", false}, {"8b/a\\b", false},    {"", false},
  };
  for (const Case& c : cases) {
    std::string path = c.index_path;
    EXPECT_EQ(ArchiveManager::ConvertRelativePath(*files_, path), c.accepted) << c.index_path;
    EXPECT_EQ(path, c.index_path) << "'/' is the separator here: nothing changes";
    const std::optional<std::string> archive = manager_->GetArchivePath(Entry(c.index_path));
    EXPECT_EQ(archive.has_value(), c.accepted) << c.index_path;
    if (c.accepted) {
      EXPECT_EQ(*archive, Archives(std::string(c.index_path) + ".dba"));
    }
  }
  // The path is well formed, but an entry of type 'v' holds its value inline and has no archive
  // file.
  EXPECT_FALSE(manager_->GetArchivePath(Entry("8b/NzU1ODA0", 'v')).has_value());
}

TEST_F(ArchiveManagerTest, NamesForNewArchives) {
  const auto first = manager_->GetUniqueDistributedPath("abc");
  ASSERT_TRUE(first);
  // The sub-folder "8b" does not exist yet, and finding a name does not create it.
  EXPECT_FALSE(first->folder_exists);
  EXPECT_EQ(first->folder, "8b");
  EXPECT_EQ(first->name, "NzU1ODA0");

  // A temporary archive without its sub-folder is no collision.
  WriteFile(Archives("tmp/8b_NzU1ODA0.dbatmp"), "x");
  EXPECT_EQ(manager_->GetUniqueDistributedPath("abc")->name, "NzU1ODA0");

  // With the sub-folder, a temporary archive or a finished one is.
  std::filesystem::create_directories(Archives("8b"));
  LogCapture log;
  const auto second = manager_->GetUniqueDistributedPath("abc");
  // The flag belongs to the folder that was chosen, "77", and not to "8b", which exists by now.
  EXPECT_FALSE(second->folder_exists);
  EXPECT_EQ(second->folder, "77");
  EXPECT_EQ(second->name, "MjYyODg5MDk1MDg");
  EXPECT_TRUE(log.Contains("GetUniqueDistributedPath(" + StorageLogLine::Address(manager_.get()) +
                           ", abc, 8b, NzU1ODA0) Collision"));

  std::filesystem::remove(Archives("tmp/8b_NzU1ODA0.dbatmp"));
  WriteFile(Archives("8b/NzU1ODA0.dba"), "x");
  // The temporary file is gone, so this collision comes from the finished archive alone.
  EXPECT_EQ(manager_->GetUniqueDistributedPath("abc")->folder, "77");
  std::filesystem::remove(Archives("8b/NzU1ODA0.dba"));
  const auto free_again = manager_->GetUniqueDistributedPath("abc");
  // With both files gone the first name is free again, and this time its sub-folder is there.
  EXPECT_TRUE(free_again->folder_exists);
  EXPECT_EQ(free_again->name, "NzU1ODA0");
}

/// A file system on which every archive name is taken, as a crafted or
/// damaged folder could make it look.
class EverythingTaken : public FileSystemPosix {
 public:
  // Names ending in ".dba" exist by decree. Folders and ".dbatmp" files are still looked up on
  // disk, so the manager can set up its store as usual.
  bool Exists(const std::string& path) override { return path.ends_with(".dba") || FileSystemPosix::Exists(path); }
};

TEST(ArchiveManagerNamesTest, AnEndlessCollisionChainFailsThePut) {
  TempDirectory dir;
  OptimizedCacheSettings settings;
  settings.file_system = std::make_shared<EverythingTaken>();
  ArchiveManager manager(settings, dir.Path());
  // A missing sub-folder would make a name free without a look at the archive. All 256 therefore
  // have to exist for the search to meet a collision at each step.
  for (int n = 0; n < 256; ++n) {
    std::filesystem::create_directories(dir.Join("ARCHIVES/" + tesk::cache::ToHexByte(n)));
  }
  // The chain of names has no natural end here, so the search has to give up by itself and return
  // nothing.
  EXPECT_FALSE(manager.GetUniqueDistributedPath("abc").has_value());
  std::string index_path = "kept";
  LogCapture log;
  const CacheError status =
      manager.Put("abc", std::make_shared<std::vector<std::uint8_t>>(10, 1), ArchiveStoreFixture::kNever, index_path);
  EXPECT_EQ(status.code, StorageStatus::kIOError);
  EXPECT_EQ(status.message, "No free archive name");
  EXPECT_EQ(index_path, "kept");
  EXPECT_TRUE(log.Contains(") No free archive name"));
}

TEST_F(ArchiveManagerTest, DistributedFolders) {
  const auto folders = manager_->GetDistributedFolders();
  ASSERT_EQ(folders.folders.size(), 256u);
  EXPECT_EQ(folders.folders.front(), "00");
  EXPECT_EQ(folders.folders[9], "09");
  // Folder names are two lowercase hex digits with a leading zero, the form that index paths are
  // checked against: 10 becomes "0a".
  EXPECT_EQ(folders.folders[10], "0a");
  EXPECT_EQ(folders.folders.back(), "ff");
  // The prefix ends in a slash, so prefix and folder name can be joined directly.
  EXPECT_EQ(folders.prefix, Archives() + "/");
}

// Covers each kind of argument and field in one line. The address is padded to sixteen digits, so
// 0xAB12 comes with twelve zeros in front.
TEST(StorageLogLineTest, Shape) {
  const void* object = reinterpret_cast<const void*>(std::uintptr_t{0xAB12});
  EXPECT_EQ(StorageLogLine::Address(object), "000000000000AB12");
  EXPECT_EQ(StorageLogLine("Op")
                .Arg(object)
                .Arg("")
                .Arg(std::uint64_t{7})
                .Text("Done")
                .Field("flag", true)
                .Field("status", CacheError(StorageStatus::kNotFound, "gone"))
                .Str(),
            "Op(000000000000AB12, \"\", 7) Done, flag=true, status=kNotFound - gone");
  // Closing a line without a text still adds the space after the parenthesis, so it ends in ") ".
  EXPECT_EQ(StorageLogLine("Op").Str(), "Op() ");
}

TEST(StorageLogLineTest, EveryAddressDigitAndBothWaysToTakeTheLine) {
  if constexpr (sizeof(std::uintptr_t) == 8) {
    // The sixteen digits all differ, so a swapped byte or half-byte would show.
    const void* object = reinterpret_cast<const void*>(std::uintptr_t{0xFEDCBA9876543210});
    EXPECT_EQ(StorageLogLine::Address(object), "FEDCBA9876543210");
    EXPECT_EQ(StorageLogLine("Op").Arg(object).Str(), "Op(FEDCBA9876543210) ");
  }
  // A builder read in place and a finished one give the same line.
  const StorageLogLine open = StorageLogLine("Get").Arg("k");
  EXPECT_EQ(open.Str(), "Get(k) ");
  // Arg returns an lvalue reference, so Str called straight after it takes the const overload. The
  // outer StorageLogLine makes a temporary copy, which selects the overload that may move the text
  // out.
  EXPECT_EQ(StorageLogLine(StorageLogLine("Get").Arg("k")).Str(), "Get(k) ");
  EXPECT_EQ(StorageLogLine(StorageLogLine("Get").Arg("k").Text("Key not found in storage")).Str(),
            "Get(k) Key not found in storage");
}

// A line is built in place up to a couple of hundred characters and moves to
// the heap beyond; each way of taking it gives the same text.
TEST(StorageLogLineTest, ShortAndLongLinesReadAlike) {
  // The fixed parts add 27 characters, so a key of 216 gives a line of 243. Lengths one apart
  // would show an error of a single character at the move to the heap.
  for (const std::size_t length : {0u, 1u, 200u, 215u, 216u, 217u, 223u, 224u, 1000u}) {
    const std::string key(length, 'k');
    const std::string expected = "Get(" + (key.empty() ? std::string("\"\"") : key) + ") Key not found, size=7";
    StorageLogLine line("Get");
    line.Arg(key).Text("Key not found").Field("size", "7");
    EXPECT_EQ(line.Str(), expected) << length;
    EXPECT_EQ(std::string(line.CStr()), expected) << length;
    // This has to come last, because it may move the text out of the line.
    EXPECT_EQ(std::move(line).Str(), expected) << length;
    // Arguments left open are closed by CStr as by Str.
    StorageLogLine open("Put");
    open.Arg(key);
    EXPECT_EQ(std::string(open.CStr()), "Put(" + (key.empty() ? std::string("\"\"") : key) + ") ") << length;
  }
}

}  // namespace
