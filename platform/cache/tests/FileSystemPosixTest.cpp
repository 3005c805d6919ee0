/*
 * Runs FileSystemPosix and FileHandlePosix against the real disk inside a temporary directory,
 * checking status codes, message texts, log lines and the bytes left behind. Handles mostly come
 * from the file system's open calls, while tests that need an unusual state wrap a descriptor in a
 * FileHandlePosix themselves. File contents are prepared and read back by helpers outside the
 * classes under test. Where log lines matter, the LogCapture has to be in place before the call
 * that writes them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cache/CacheErrorFromErrno.h"
#include "platform/cache/FileHandlePosix.h"
#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/tests/WriteFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::CacheErrorFromErrno;
using tesk::cache::FileHandle;
using tesk::cache::FileHandlePosix;
using tesk::cache::FileSystemPosix;
using tesk::cache::StorageStatus;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;

// 5 GiB is 5,368,709,120, past 2^32, so a size cut to 32 bits would show up as 1,073,741,824. The
// ull suffix keeps the product itself from overflowing int.
constexpr std::uint64_t kFiveGiB = 5ull * 1024 * 1024 * 1024;

using tesk::test::WriteFile;

// Reads through a plain stream so that the check does not depend on FileHandle::Read. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ftruncate sets the length without writing data, so the large file costs little space where the
// file system supports holes. A failed ASSERT returns from this helper only; the calling test goes
// on.
void MakeSparseFile(const std::string& path, std::uint64_t size) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::ftruncate(descriptor, static_cast<off_t>(size)), 0);
  ::close(descriptor);
}

class FileSystemPosixTest : public ::testing::Test {
 protected:
  // Returns whatever OpenFile left in the handle, which is empty after a failure. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value, so a caller has to
  // test the handle if it wants to stop there.
  std::shared_ptr<FileHandle> Open(const std::string& path) {
    std::shared_ptr<FileHandle> handle;
    const CacheError error = fs_.OpenFile(path, handle);
    EXPECT_EQ(error.code, StorageStatus::kOk) << error.message;
    return handle;
  }

  TempDirectory temp_;
  FileSystemPosix fs_;
};

// A full disk and an exhausted quota share one status, while the other errors listed here fall
// together as kIOError. Those stay distinguishable only by the message, which is the strerror
// text.
TEST_F(FileSystemPosixTest, ErrnoMapping) {
  struct Case {
    int error;
    StorageStatus code;
  };
  for (const Case& c : {Case{ENOSPC, StorageStatus::kNoSpaceLeft}, Case{EDQUOT, StorageStatus::kNoSpaceLeft},
                        Case{EIO, StorageStatus::kIOError}, Case{EACCES, StorageStatus::kIOError},
                        Case{EEXIST, StorageStatus::kIOError}}) {
    const CacheError error = CacheErrorFromErrno(c.error);
    EXPECT_EQ(error.code, c.code) << c.error;
    EXPECT_EQ(error.message, std::strerror(c.error));
  }
}

// POSIX rename silently replaces an existing target, so the refusal has to be kept deliberately.
// Reading both files back shows that the refused call changed neither of them.
TEST_F(FileSystemPosixTest, RenameNeverReplaces) {
  const std::string from = temp_.Join("from");
  const std::string to = temp_.Join("to");
  WriteFile(from, "source");
  WriteFile(to, "target");

  LogCapture log;
  const CacheError refused = fs_.RenameFile(from, to);
  EXPECT_EQ(refused.code, StorageStatus::kIOError);
  EXPECT_EQ(refused.message, std::strerror(EEXIST));
  EXPECT_EQ(ReadFile(from), "source");
  EXPECT_EQ(ReadFile(to), "target");
  EXPECT_TRUE(log.Contains("FileSystemPosix - Renaming file failed, error='kIOError - " +
                           std::string(std::strerror(EEXIST)) + "', from='" + from + "', to='" + to + "'"));

  const std::string missing = temp_.Join("missing");
  // A missing source has its own status and a fixed message, so a caller can tell it from a
  // refused target without comparing strerror texts.
  const CacheError not_found = fs_.RenameFile(missing, temp_.Join("elsewhere"));
  EXPECT_EQ(not_found.code, StorageStatus::kNotFound);
  EXPECT_EQ(not_found.message, "File not found");
  EXPECT_TRUE(log.Contains("Renaming file failed, source file not found, from='" + missing + "'"));

  // The refused rename left the source in place, so the same file can now move to a free name.
  const CacheError moved = fs_.RenameFile(from, temp_.Join("moved"));
  EXPECT_EQ(moved.code, StorageStatus::kOk);
  EXPECT_TRUE(moved.message.empty());
  EXPECT_FALSE(fs_.Exists(from));
  EXPECT_EQ(ReadFile(temp_.Join("moved")), "source");
}

// What OpenFile allows depends on whether the path existed: a new file can be appended to, an
// existing one can only be read. The same path is therefore opened twice here, first as writer and
// then as reader.
TEST_F(FileSystemPosixTest, NewFilesAreWrittenOnceExistingOnesOnlyRead) {
  const std::string path = temp_.Join("archive");
  std::shared_ptr<FileHandle> writer = Open(path);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Size(), 0u);
  // The count comes before the bytes. Appends follow one another, so 5 and 6 bytes give a size of
  // 11.
  EXPECT_EQ(writer->Append(5, "hello").code, StorageStatus::kOk);
  EXPECT_EQ(writer->Append(6, " world").code, StorageStatus::kOk);
  EXPECT_EQ(writer->Sync().code, StorageStatus::kOk);
  EXPECT_EQ(writer->Size(), 11u);
  EXPECT_EQ(writer->GetFileName(), "archive");
  EXPECT_EQ(writer->GetDirectory(), temp_.Path());
  writer.reset();

  std::shared_ptr<FileHandle> reader = Open(path);
  ASSERT_TRUE(reader);
  LogCapture log;
  const CacheError append = reader->Append(3, "bad");
  EXPECT_EQ(append.code, StorageStatus::kIOError);
  EXPECT_TRUE(log.Contains("FileHandlePosix - Attempt to append to file failed, error='kIOError"));
  EXPECT_EQ(ReadFile(path), "hello world");

  struct Case {
    std::uint64_t offset;
    std::size_t count;
    std::string expected;
  };
  // Reading at or past the end is a success with a count of zero, not an error. At offset 6 of 11
  // bytes a request for 100 yields the 5 that remain.
  for (const Case& c : {Case{0, 5, "hello"}, Case{6, 100, "world"}, Case{11, 4, ""}, Case{1000, 4, ""},
                        Case{kFiveGiB, 4, ""}}) {
    std::vector<char> buffer(c.count);
    // Starts at a count that no case expects, so a Read that leaves it unset when there is nothing
    // to read does not pass as zero.
    std::uint64_t got = 99;
    const CacheError read = reader->Read(c.offset, c.count, buffer.data(), got);
    EXPECT_EQ(read.code, StorageStatus::kOk) << c.offset;
    EXPECT_EQ(std::string(buffer.data(), got), c.expected) << c.offset;
  }
  std::uint64_t got = 0;
  const CacheError null_buffer = reader->Read(0, 1, nullptr, got);
  EXPECT_EQ(null_buffer.code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(null_buffer.message, "invalid input buffer");
  // This handle cannot write anyway, so getting this message rather than a write error shows that
  // the buffer is checked first.
  EXPECT_EQ(reader->Append(1, nullptr).message, "invalid input buffer");
}

/// A file system whose existence test lags behind the disk, as when another
/// writer creates the file right after the test.
class LaggingFileSystem : public FileSystemPosix {
 public:
  // OpenFile asks this virtual method, so the override makes it treat an existing path as new.
  bool Exists(const std::string& /*path*/) override { return false; }
};

TEST_F(FileSystemPosixTest, FileCreatedInBetweenOpensReadOnlyAndKeepsItsBytes) {
  const std::string path = temp_.Join("raced");
  WriteFile(path, "complete");
  LaggingFileSystem lagging;
  std::shared_ptr<FileHandle> handle;
  // The open must succeed although the file turns out to exist, and must neither truncate it nor
  // hand out a writable handle. The 8 bytes of "complete" are the proof.
  ASSERT_EQ(lagging.OpenFile(path, handle).code, StorageStatus::kOk);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->Size(), 8u);
  EXPECT_NE(handle->Append(1, "x").code, StorageStatus::kOk);
  EXPECT_EQ(ReadFile(path), "complete");
}

TEST_F(FileSystemPosixTest, OpenFailuresLeaveTheHandleEmpty) {
  LogCapture log;
  // The first path fails because its parent folder is missing. The second is a folder, which
  // open(2) accepts for reading, so it needs a refusal of its own.
  for (const std::string& path : {temp_.Join("no/such/folder/file"), temp_.Path()}) {
    // Starting from a filled handle shows that a failed open clears it; an empty one would pass
    // without any work. The descriptor -1 refers to no open file.
    std::shared_ptr<FileHandle> handle = std::make_shared<FileHandlePosix>("stale", -1);
    const CacheError error = fs_.OpenFile(path, handle);
    EXPECT_EQ(error.code, StorageStatus::kIOError) << path;
    EXPECT_FALSE(handle) << path;
    EXPECT_TRUE(log.Contains("FileSystemPosix - Open file failed, error='kIOError - ")) << path;
  }
}

// An archive read opens only what is there: a missing file or folder
// answers nothing and creates nothing; anything else answers as OpenFile.
TEST_F(FileSystemPosixTest, OpenIfExistsReadsExistingFilesAndMakesNone) {
  const std::string path = temp_.Join("present");
  WriteFile(path, "bytes");
  std::shared_ptr<FileHandle> handle;
  // The optional and the status answer different questions: no value means nothing is there, while
  // a value carries the outcome of an attempted open.
  const std::optional<CacheError> opened = fs_.OpenIfExists(path, handle);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->code, StorageStatus::kOk);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->Size(), 5u);
  EXPECT_NE(handle->Append(1, "x").code, StorageStatus::kOk);

  LogCapture log;
  // Three ways of being absent: no such file, no such parent folder, and a parent that is a
  // regular file. The last gives ENOTDIR rather than ENOENT and must count as absent too.
  for (const std::string& missing : {temp_.Join("absent"), temp_.Join("no/such/folder/file"),
                                     temp_.Join("present/file")}) {
    handle = std::make_shared<FileHandlePosix>("stale", -1);
    EXPECT_FALSE(fs_.OpenIfExists(missing, handle)) << missing;
    EXPECT_FALSE(handle) << missing;
    EXPECT_FALSE(fs_.Exists(missing)) << missing;
  }
  // Absence is an ordinary answer here, so it must not leave a log line, unlike the failed open
  // below.
  EXPECT_TRUE(log.Lines().empty());

  // A folder exists but does not open, as through OpenFile.
  const std::optional<CacheError> folder = fs_.OpenIfExists(temp_.Path(), handle);
  // Tests only that an answer was given; the status inside is still an error.
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->code, StorageStatus::kIOError);
  EXPECT_FALSE(handle);
  EXPECT_TRUE(log.Contains("FileSystemPosix - Open file failed, error='kIOError - "));
}

TEST_F(FileSystemPosixTest, InvalidHandleRefusesAppendAndSync) {
  // Without a separator in the path, neither a file name nor a directory can be split off, and
  // both come back empty.
  FileHandlePosix handle("name-without-separator", -1);
  EXPECT_EQ(handle.GetFileName(), "");
  EXPECT_EQ(handle.GetDirectory(), "");

  LogCapture log;
  // The handle itself is checked before any system call. Otherwise write would fail with EBADF and
  // the status would be kIOError.
  const CacheError append = handle.Append(3, "abc");
  EXPECT_EQ(append.code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(append.message, "file handle invalid");
  const CacheError sync = handle.Sync();
  EXPECT_EQ(sync.code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(sync.message, "file handle invalid");
  EXPECT_TRUE(log.Contains("Attempt to append to file failed, invalid file handle, count=3"));
  EXPECT_TRUE(log.Contains("Attempt to sync file failed, invalid file handle, path='name-without-separator'"));
  // Size has no way to report an error, so an invalid handle looks like an empty file.
  EXPECT_EQ(handle.Size(), 0u);
}

TEST_F(FileSystemPosixTest, FullDiskIsNoSpaceLeft) {
  // On Linux this device fails writes with ENOSPC, which tests a full disk without filling one.
  // Where it is absent the test is skipped rather than failed.
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    GTEST_SKIP() << "no /dev/full here";
  }
  FileHandlePosix handle("/dev/full", descriptor);
  const CacheError error = handle.Append(4, "data");
  EXPECT_EQ(error.code, StorageStatus::kNoSpaceLeft);
  EXPECT_EQ(error.message, std::strerror(ENOSPC));
}

TEST_F(FileSystemPosixTest, AppendThatCannotFinishFails) {
  // A file-size limit makes the kernel take only part of a write; the rest
  // then fails with EFBIG. An append must not answer success over the
  // shortened file.
  ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  // The limit applies to the whole process, so the old value is kept and put back before the
  // expectations run; otherwise later tests could not write their files.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  std::shared_ptr<FileHandle> handle = Open(temp_.Join("limited"));
  ASSERT_TRUE(handle);
  // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
  // limit, but could not restore a lowered hard limit.
  rlimit limited = previous;
  limited.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Of these 1000 bytes the kernel takes the first 100, and the attempt to write the other 900
  // fails.
  const std::string data(1000, 'x');
  const CacheError error = handle->Append(data.size(), data.data());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  // Comes after the limit is lifted, because the default action of SIGXFSZ ends the process.
  std::signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(error.code, StorageStatus::kIOError);
  EXPECT_EQ(error.message, std::strerror(EFBIG));
  // The part already written stays: a failed append is reported but not rolled back.
  EXPECT_EQ(handle->Size(), 100u);
}

TEST_F(FileSystemPosixTest, SizesAreSixtyFourBit) {
  const std::string sparse = temp_.Join("sparse");
  MakeSparseFile(sparse, kFiveGiB);
  EXPECT_EQ(fs_.GetFileSize(sparse), 5'368'709'120u);
  EXPECT_EQ(Open(sparse)->Size(), 5'368'709'120u);

  // Overwritten on each call, which is enough because the folder holds a single file.
  std::uint64_t walked = 0;
  ASSERT_EQ(fs_.IterateDirectory(
                   temp_.Path(), [&](const std::string&, std::uint64_t size) { walked = size; }, false, true)
                .code,
            StorageStatus::kOk);
  EXPECT_EQ(walked, 5'368'709'120u);

  // Zero also stands for a folder or a missing path, so a size of 0 does not prove that an empty
  // file exists.
  EXPECT_EQ(fs_.GetFileSize(temp_.Path()), 0u);
  EXPECT_EQ(fs_.GetFileSize(temp_.Join("missing")), 0u);
}

TEST_F(FileSystemPosixTest, ExistsWarnsOnlyForUnexpectedErrors) {
  WriteFile(temp_.Join("file"), "x");
  LogCapture log;
  EXPECT_TRUE(fs_.Exists(temp_.Path()));
  EXPECT_TRUE(fs_.Exists(temp_.Join("file")));
  EXPECT_FALSE(fs_.Exists(temp_.Join("missing")));
  // A path below a regular file gives ENOTDIR, which counts as a plain no, just like a missing
  // file.
  EXPECT_FALSE(fs_.Exists(temp_.Join("file/below")));
  EXPECT_TRUE(log.Lines().empty());

  // 5000 characters exceed the limits Linux sets for a name (255) and a path (4096). The answer is
  // still false, but the log shows that it stems from an error.
  const std::string too_long = temp_.Join(std::string(5000, 'n'));
  EXPECT_FALSE(fs_.Exists(too_long));
  EXPECT_TRUE(log.Contains("FileSystemPosix - Failed to check the path for existance, error='kIOError - " +
                           std::string(std::strerror(ENAMETOOLONG)) + "'"));
}

TEST_F(FileSystemPosixTest, Directories) {
  const std::string folder = temp_.Join("folder");
  EXPECT_EQ(fs_.CreateDirectory(folder).code, StorageStatus::kOk);
  // Creating a folder that already exists succeeds, so callers need not check first. Missing
  // parents are not created, as the next call shows.
  EXPECT_EQ(fs_.CreateDirectory(folder).code, StorageStatus::kOk);
  EXPECT_EQ(fs_.CreateDirectory(temp_.Join("missing/child")).code, StorageStatus::kIOError);

  WriteFile(folder + "/file", "x");
  LogCapture log;
  // Only an empty folder can be removed; the file inside has to go first.
  const CacheError not_empty = fs_.RemoveDirectory(folder);
  EXPECT_EQ(not_empty.code, StorageStatus::kIOError);
  EXPECT_TRUE(log.Contains("FileSystemPosix - Removing directory failed, error='kIOError - "));

  EXPECT_EQ(fs_.RemoveFile(folder + "/file").code, StorageStatus::kOk);
  // Unlike a repeated CreateDirectory, removing a file that is already gone is an error.
  EXPECT_EQ(fs_.RemoveFile(folder + "/file").code, StorageStatus::kIOError);
  EXPECT_TRUE(log.Contains("FileSystemPosix - Removing file failed, error='kIOError - "));
  EXPECT_EQ(fs_.RemoveDirectory(folder).code, StorageStatus::kOk);
  EXPECT_FALSE(fs_.Exists(folder));
}

TEST_F(FileSystemPosixTest, IterateDirectoryIsBreadthFirst) {
  namespace stdfs = std::filesystem;
  stdfs::create_directories(temp_.Join("a/deep"));
  stdfs::create_directories(temp_.Join("b"));
  WriteFile(temp_.Join("top"), "1");
  WriteFile(temp_.Join("a/one"), "22");
  WriteFile(temp_.Join("a/deep/two"), "333");
  WriteFile(temp_.Join("b/three"), "4444");
  // A link to a folder is reported as an entry and never entered.
  stdfs::create_directory_symlink(temp_.Join("a"), temp_.Join("b/link"));

  std::vector<std::pair<std::string, std::uint64_t>> found;
  const auto collect = [&](const std::string& path, std::uint64_t size) {
    // Cuts the root and one separator from each path. The walk starts with a trailing slash on the
    // root, so a doubled separator would leave "/top" instead of "top" and fail the comparison.
    found.emplace_back(path.substr(temp_.Path().size() + 1), size);
  };
  ASSERT_EQ(fs_.IterateDirectory(temp_.Path() + "/", collect, true, false).code, StorageStatus::kOk);

  // Depth decides the order; within one folder the system's order holds.
  const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
  // Compares depth alone, so entries of one folder may come in any order, but "top" must precede
  // "a/one", and that must precede "a/deep/two".
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                             [&](const auto& x, const auto& y) { return depth(x.first) < depth(y.first); }));
  std::sort(found.begin(), found.end());
  // Four files and the link. The folders themselves are not reported, and entering the link would
  // add the files of "a" a second time.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], (std::pair<std::string, std::uint64_t>("a/deep/two", 3)));
  EXPECT_EQ(found[1], (std::pair<std::string, std::uint64_t>("a/one", 2)));
  // Only the name is checked, leaving open what size is reported for a link.
  EXPECT_EQ(found[2].first, "b/link");
  EXPECT_EQ(found[3], (std::pair<std::string, std::uint64_t>("b/three", 4)));
  EXPECT_EQ(found[4], (std::pair<std::string, std::uint64_t>("top", 1)));

  found.clear();
  // Without recursion the subfolders are passed over silently, neither entered nor reported.
  ASSERT_EQ(fs_.IterateDirectory(temp_.Path(), collect, false, false).code, StorageStatus::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "top");
}

TEST_F(FileSystemPosixTest, IterateDirectoryFailures) {
  bool called = false;
  const auto callback = [&](const std::string&, std::uint64_t) { called = true; };
  LogCapture log;

  // An empty path is refused with a fixed message, whereas a missing folder below carries the
  // system's error text.
  const CacheError empty = fs_.IterateDirectory("", callback, true, false);
  EXPECT_EQ(empty.code, StorageStatus::kIOError);
  EXPECT_EQ(empty.message, "Invalid path provided");
  EXPECT_TRUE(log.Contains("Opening directory for iteration failed, invalid path"));

  const std::string missing = temp_.Join("missing");
  const CacheError absent = fs_.IterateDirectory(missing, callback, true, false);
  EXPECT_EQ(absent.code, StorageStatus::kIOError);
  EXPECT_EQ(absent.message, std::strerror(ENOENT));
  // The log line names the starting path and the folder being read, the latter with a separator
  // added. They coincide here because the failure is at the root.
  EXPECT_TRUE(log.Contains("IterateDirectory failed, error='kIOError - " + std::string(std::strerror(ENOENT)) +
                           "', path='" + missing + "', current_folder='" + missing + "/'"));
  EXPECT_FALSE(called);
}

TEST_F(FileSystemPosixTest, ClockIsWallMicroseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = fs_.NowMicroseconds();
  EXPECT_GE(now, before);
  // Ten seconds of slack allow for a slow machine and still pin the unit: milliseconds would fall
  // below the earlier reading, and nanoseconds would land far above the bound.
  EXPECT_LT(now - before, 10'000'000);
  EXPECT_EQ(fs_.GetSeparator(), '/');
}

}  // namespace
