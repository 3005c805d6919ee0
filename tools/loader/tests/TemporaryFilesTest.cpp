#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"
#include "tools/loader/TemporaryFiles.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using sorv::maps::ulvo::IsLoaderOutputName;
using sorv::maps::ulvo::NoteStagedFile;
using sorv::maps::ulvo::NoteTemporaryFile;
using sorv::maps::ulvo::OutputFolderKind;
using sorv::maps::ulvo::RemoveStaleTemporaryFiles;
using sorv::maps::ulvo::RemoveTemporaryFileOnTermination;
using sorv::maps::ulvo::TemporaryFileName;
using sorv::maps::ulvo::TemporaryFileOwner;
using sorv::maps::ulvo::test::WriteWholeFile;

TEST(TemporaryFilesTest, OwnerIsReadOnlyFromTheWritersOwnNames) {
  EXPECT_EQ(TemporaryFileName("./geodata/isa.geojson", 4242, 7), "./geodata/isa.geojson.tmp4242-7");
  const struct {
    const char* name;
    pid_t owner;
  } cases[] = {
      {"isa.geojson.tmp4242-7", 4242},
      {"389114729-isa.json.tmp1-0", 1},
      {"a.tmp.b.tmp99-3", 99},
      {"isa.geojson", 0},
      {"isa.geojson.tmp", 0},
      {"isa.geojson.tmp4242", 0},
      {"isa.geojson.tmp4242-", 0},
      {"isa.geojson.tmp-7", 0},
      {"isa.geojson.tmp42x-7", 0},
      {"isa.geojson.tmp0-1", 0},
      {".tmp5-1", 0},
      {"isa.geojson.tmp99999999999-1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemporaryFileOwner(c.name), c.owner) << c.name;
  }
}

TEST(TemporaryFilesTest, OwnNamesAreOnlyTheNamesTheLoaderWritesInThatFolder) {
  const struct {
    OutputFolderKind kind;
    const char* name;
    bool own;
  } cases[] = {
      {OutputFolderKind::kGeoData, "isa.geojson", true},
      {OutputFolderKind::kGeoData, "data.geojson", true},
      {OutputFolderKind::kGeoData, "routing.geojson", false},
      {OutputFolderKind::kGeoData, "389114729-isa.json", false},
      {OutputFolderKind::kRawData, "389114729-isa.json", true},
      {OutputFolderKind::kRawData, "389114729-rendering.json", true},
      {OutputFolderKind::kRawData, "389114729-my.group.json", true},
      {OutputFolderKind::kRawData, "isa.geojson", false},
      {OutputFolderKind::kRawData, "389114729-.json", false},
      {OutputFolderKind::kRawData, "389114729-isa.json.bak", false},
      {OutputFolderKind::kRawData, "0389114729-isa.json", false},  // not as the loader prints it
      {OutputFolderKind::kRawData, "97278683-isa.json", false},    // a level-13 tile
      {OutputFolderKind::kRawData, "2024-report.json", false},     // a number, but no level-14 tile
      {OutputFolderKind::kRawData, "x389114729-isa.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoaderOutputName(c.kind, c.name), c.own) << c.name;
  }
}

TEST(TemporaryFilesTest, SweepRemovesTheLoadersOwnTemporaryFilesWhateverProcessIdTheyCarry) {
  // A process that has ended and been waited for.
  tesk::test::ChildProgram done;
  done.arguments = {"true"};
  const pid_t gone = tesk::test::StartChild(done);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(tesk::test::WaitForChild(gone), 0);

  // Ids that run now (process 1, as a loader in a container of its own
  // always is, this process and its parent) say nothing about the file's
  // writer: the caller holds the folder lock, so none of them writes here.
  tesk::test::TempDirectory geodata;
  tesk::test::TempDirectory rawdata;
  std::vector<std::string> temporary;
  for (const pid_t pid : {gone, pid_t{1}, ::getpid(), ::getppid()}) {
    temporary.push_back(geodata.Join(TemporaryFileName("isa.geojson", pid, 3)));
  }
  temporary.push_back(geodata.Join(TemporaryFileName("data.geojson", 1, 0)));
  temporary.push_back(rawdata.Join(TemporaryFileName("389114729-isa.json", 1, 0)));
  // Files of others, in an output folder a user may share with other
  // programs, the temporary pattern notwithstanding.
  const std::vector<std::string> kept = {
      geodata.Join("isa.geojson"),
      geodata.Join("isa.geojson.tmp"),
      geodata.Join("backup.tmp2024-12"),
      geodata.Join("notes.txt.tmp1-0"),
      geodata.Join("survey.csv.tmp77-3"),
      geodata.Join(TemporaryFileName("389114729-isa.json", 1, 0)),  // a raw name, in the wrong folder
      rawdata.Join("389114729-isa.json"),
      rawdata.Join(TemporaryFileName("isa.geojson", 1, 0)),
      rawdata.Join("survey.csv.tmp77-3"),
  };
  for (const std::string& path : temporary) {
    WriteWholeFile(path, "x");
  }
  for (const std::string& path : kept) {
    WriteWholeFile(path, "x");
  }
  EXPECT_EQ(RemoveStaleTemporaryFiles(geodata.Path(), OutputFolderKind::kGeoData) +
                RemoveStaleTemporaryFiles(rawdata.Path(), OutputFolderKind::kRawData),
            temporary.size());
  for (const std::string& path : temporary) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  for (const std::string& path : kept) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  EXPECT_EQ(RemoveStaleTemporaryFiles(geodata.Join("missing"), OutputFolderKind::kGeoData), 0u);
}

// The handler runs in a process of its own: the death test starts this
// program again, and the new process finds the parent's path in its
// environment, where it makes and notes the file.
TEST(TemporaryFilesDeathTest, TerminationRemovesTheNotedFileAndStillEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVariable = "TESK_NOTED_TEMPORARY_FILE";
  std::optional<tesk::test::TempDirectory> folder;
  if (std::getenv(kVariable) == nullptr) {
    folder.emplace();
    ::setenv(kVariable, folder->Join(TemporaryFileName("isa.geojson", ::getpid(), 0)).c_str(), 1);
  }
  const std::string path = std::getenv(kVariable);
  // A staged file (a tile's raw file waiting for its GeoJSON) beside the
  // one being written: both go.
  const std::string staged = path + "-staged";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
    EXPECT_EXIT(
        {
          RemoveTemporaryFileOnTermination();
          NoteStagedFile(staged);
          WriteWholeFile(staged, "a whole raw file");
          NoteTemporaryFile(path);
          WriteWholeFile(path, "half a file");
          if (!std::filesystem::exists(path) || !std::filesystem::exists(staged)) {
            std::_Exit(3);
          }
          ::raise(signal_number);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_FALSE(std::filesystem::exists(path)) << signal_number;
    EXPECT_FALSE(std::filesystem::exists(staged)) << signal_number;
  }
  ::unsetenv(kVariable);
}

// A signal that whoever started the program ignored (nohup, a shell's
// background job) stays ignored, while the others still get the handler.
TEST(TemporaryFilesDeathTest, ASignalIgnoredAtStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int ignored : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
    EXPECT_EXIT(
        {
          ::signal(ignored, SIG_IGN);
          RemoveTemporaryFileOnTermination();
          ::raise(ignored);
          for (const int other : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
            struct sigaction now {};
            ::sigaction(other, nullptr, &now);
            if ((now.sa_handler == SIG_IGN) != (other == ignored)) {
              std::_Exit(4);
            }
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << ignored;
  }
}

}  // namespace
