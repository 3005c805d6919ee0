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

// The abort runs in a process of its own: the death test starts this
// program again, and the new process finds the parent's folder in its
// environment, where it writes its files.
TEST(RunTerminationDeathTest, AnAbortForWantOfMemoryLeavesNoStagedFileAndUndoesAPlacement) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kVariable = "TESK_RUN_TERMINATION_FOLDER";
  std::optional<tesk::test::TempDirectory> folder;
  if (std::getenv(kVariable) == nullptr) {
    folder.emplace();
    ::setenv(kVariable, folder->Path().c_str(), 1);
  }
  const std::string path = std::getenv(kVariable);
  const std::string raw_path = path + "/389114729-isa.json";
  const std::string geojson_path = path + "/isa.geojson";
  WriteWholeFile(raw_path, "the earlier raw file");
  EXPECT_EXIT(
      {
        sorv::maps::ulvo::InstallRunTermination();
        // A tile's raw file put in place, its GeoJSON file staged: the
        // tile is not done, so neither stays.
        StagedFile raw;
        StagedFile geojson;
        if (raw.Stage(raw_path, "this tile's raw file") != ReplaceFileResult::kReplaced || !raw.PlaceUndoably() ||
            geojson.Stage(geojson_path, "this tile's GeoJSON") != ReplaceFileResult::kReplaced) {
          std::_Exit(3);
        }
        GiveBackWithoutMemory();
      },
      ::testing::KilledBySignal(SIGABRT),
      "loader: out of memory \\(std::bad_alloc\\) while the run gave back its memory, ending the process");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"389114729-isa.json"});
  EXPECT_EQ(ReadWholeFile(raw_path), "the earlier raw file");
  ::unsetenv(kVariable);
}

}  // namespace
