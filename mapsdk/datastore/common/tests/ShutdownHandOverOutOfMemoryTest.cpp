#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <leveldb/env.h>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "platform/cache/HeldFolders.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/RefusedTeardown.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore {
namespace shutdown_hand_over_out_of_memory {

// An owner held through a shared_ptr whose deleter runs its shutdown where
// the last holder let go, as a server's does.
struct Owner {
  std::shared_ptr<std::atomic<int>> shut_down;
  ~Owner() { ++*shut_down; }
};

struct Held {
  std::shared_ptr<std::atomic<int>> shut_down = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<ShutdownHandOver::Owed> owed = std::make_shared<ShutdownHandOver::Owed>();
  std::shared_ptr<Owner> owner;
};

Held MakeHeld() {
  Held state;
  state.owner = std::shared_ptr<Owner>(new Owner{state.shut_down}, [owed = state.owed](Owner* owner) {
    ShutdownHandOver::Run([owner] { delete owner; }, owed->Take());
  });
  // The caller let go; the last reference is the one the teardown drops.
  state.owed->Owe();
  return state;
}

// The last reference goes inside a delivery, with no memory on that thread:
// the deleter returns, and the shutdown runs once, on the shutdown thread.
TEST(ShutdownHandOverOutOfMemoryTest, ALastReferenceDroppedInsideADeliveryWithNoMemoryIsShutDownOnce) {
  test::ExpectTeardownAnswersWithoutMemory<Held>(
      MakeHeld,
      [](Held& state) {
        const OwedDeliveries::Scope delivering;
        state.owner.reset();
      },
      [](Held& state) {
        ShutdownHandOver::WaitForHandedOver();
        EXPECT_EQ(state.shut_down->load(), 1);
      });
}

// A shutdown that ran while its owner's folder was held; the folder is
// given back since, and its record stays until a wait reads it.
struct Recorded {
  std::unique_ptr<test::TempDirectory> temp = std::make_unique<test::TempDirectory>();
};

void RunWithTheFolderHeld(const std::string& folder) {
  leveldb::Env& env = *leveldb::Env::Default();
  ASSERT_TRUE(env.CreateDir(folder).ok());
  ShutdownHandOver::Owed owed;
  owed.Opens({folder});
  leveldb::FileLock* kept = nullptr;
  ASSERT_TRUE(cache::HeldFolders::Lock(env, folder + "/LOCK", &kept).ok());
  owed.Owe();
  ShutdownHandOver::Run([] {}, owed.Take());
  ASSERT_TRUE(cache::HeldFolders::Unlock(env, kept).ok());
}

// The wait for shut-down owners' folders (the one the exit runs) needs no
// memory: it returns, once they are free, and throws nothing.
TEST(ShutdownHandOverOutOfMemoryTest, TheWaitForFoldersOfShutDownOwnersNeedsNoMemory) {
  test::ExpectTeardownAnswersWithoutMemory<Recorded>(
      [] {
        Recorded state;
        RunWithTheFolderHeld(state.temp->Join("mutable"));
        return state;
      },
      [](Recorded&) { ShutdownHandOver::WaitForHandedOver(); }, [](Recorded&) {});
}

// A process that exits with no memory left on its exiting thread, while the
// folders of a shut-down owner are recorded, exits: its wait at exit throws
// nothing out of the exit handler.
TEST(ShutdownHandOverOutOfMemoryTest, AnExitWithNoMemoryWhileFoldersAreRecordedExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string root = testing::TempDir() + "/shutdown-exit-" + std::to_string(::getpid());
        RunWithTheFolderHeld(root);
        std::filesystem::remove_all(root);
        const test::RefusedAllocations none(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace shutdown_hand_over_out_of_memory
}  // namespace tesk::quellan::datastore
