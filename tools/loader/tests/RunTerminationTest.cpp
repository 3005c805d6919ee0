#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDirectory.h"
#include "tools/loader/ReplaceFile.h"
#include "tools/loader/RunTermination.h"
#include "tools/loader/TemporaryFiles.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using sorv::maps::ulvo::ReplaceFileResult;
using sorv::maps::ulvo::StagedFile;
using sorv::maps::ulvo::test::ReadWholeFile;
using sorv::maps::ulvo::test::WriteWholeFile;

[[noreturn]] void RefuseMemory() { throw std::bad_alloc(); }

// Thrown where nothing may throw, as a JSON document's teardown throws when
// memory is spent: the process ends through the terminate handler.
void GiveBackWithoutMemory() noexcept { RefuseMemory(); }

// A run ended in the middle of a tile, its raw file put in place and its
// GeoJSON file staged, by a signal or by its own abort for want of memory:
// the tile is not done, so the earlier raw file (when there was one) goes
// back and no file of the run stays behind. Each end runs in a process of
// its own: the death test starts this program again, and the new process
// finds the parent's folder in its environment.
TEST(RunTerminationDeathTest, AnEndInTheMiddleOfATilesFilesPutsTheEarlierFilesBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVariable = "TESK_RUN_TERMINATION_FOLDER";
  std::optional<tesk::test::TempDirectory> folder;
  if (std::getenv(kVariable) == nullptr) {
    folder.emplace();
    ::setenv(kVariable, folder->Path().c_str(), 1);
  }
  const std::string path = std::getenv(kVariable);
  const std::string raw_path = path + "/389114729-isa.json";
  const struct {
    bool abort;
    bool earlier;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.abort ? "abort" : "SIGTERM") + (c.earlier ? ", an earlier raw file" : ", fresh"));
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      std::filesystem::remove(entry.path());
    }
    if (c.earlier) {
      WriteWholeFile(raw_path, "the earlier raw file");
    }
    const auto tile_half_done = [&] {
      sorv::maps::ulvo::RemoveTemporaryFileOnTermination();
      sorv::maps::ulvo::InstallRunTermination();
      StagedFile raw;
      StagedFile geojson;
      if (raw.Stage(raw_path, "this tile's raw file") != ReplaceFileResult::kReplaced || !raw.PlaceUndoably() ||
          geojson.Stage(path + "/isa.geojson", "this tile's GeoJSON") != ReplaceFileResult::kReplaced) {
        std::_Exit(3);
      }
      if (c.abort) {
        GiveBackWithoutMemory();
      }
      ::raise(SIGTERM);
      std::_Exit(0);
    };
    if (c.abort) {
      EXPECT_EXIT(tile_half_done(), ::testing::KilledBySignal(SIGABRT),
                  "loader: out of memory \\(std::bad_alloc\\) while the run gave back its memory, ending the process");
    } else {
      EXPECT_EXIT(tile_half_done(), ::testing::KilledBySignal(SIGTERM), "");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.earlier ? std::vector<std::string>{"389114729-isa.json"} : std::vector<std::string>{});
    if (c.earlier) {
      EXPECT_EQ(ReadWholeFile(raw_path), "the earlier raw file");
    }
  }
  ::unsetenv(kVariable);
}

}  // namespace
