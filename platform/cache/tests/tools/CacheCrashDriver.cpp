// The process that the crash test kills: it opens a cache over a folder
// and writes, overwrites and deletes values of mixed sizes until it is
// killed, telling its standard output about each operation before it begins
// and once it is acknowledged. Lines as CacheCrashWorkload.h gives them.
//
// Usage: cache_crash_driver default|optimized <folder> <seed> <first version>
//            [<window> <count>]
// With a window (optimized only), the driver kills itself the `count`-th
// time one of its writes reaches that window.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/tests/tools/CacheCrashWorkload.h"

namespace {

using tesk::test::crash::CacheKind;
using tesk::test::crash::KillWindow;

/// Writes the whole line straight to the pipe: nothing may wait in a
/// buffer when the kill comes.
void Report(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (result <= 0) {
      std::_Exit(3);
    }
    written += static_cast<std::size_t>(result);
  }
}

/// The platform's file system, which kills the process when an archive
/// rename reaches the chosen window for the chosen time.
class KillingFileSystem : public tesk::cache::FileSystemPosix {
 public:
  KillingFileSystem(KillWindow window, int count) : window_(window), left_(count) {}

  tesk::cache::CacheError RenameFile(const std::string& from, const std::string& to) override {
    const bool aside = to.find("/ARCHIVES/removed/") != std::string::npos;
    if (aside) {
      MaybeKill(KillWindow::kBeforeMoveAside);
    }
    tesk::cache::CacheError status = FileSystemPosix::RenameFile(from, to);
    if (status.code == tesk::cache::StorageStatus::kOk) {
      if (from.find("/ARCHIVES/tmp/") != std::string::npos) {
        MaybeKill(KillWindow::kArchivePlaced);
      } else if (aside) {
        MaybeKill(KillWindow::kMovedAside);
      }
    }
    return status;
  }

 private:
  void MaybeKill(KillWindow reached) {
    if (reached == window_ && --left_ == 0) {
      Report(std::string("K ") + tesk::test::crash::KillWindowName(reached));
      ::raise(SIGKILL);
    }
  }

  KillWindow window_;
  int left_;
};

/// A size well inside the inline limit, or one that goes to an archive.
std::uint32_t PickSize(std::mt19937_64& random) {
  if (random() % 10 < 3) {
    return 65537 + static_cast<std::uint32_t>(random() % 140000);
  }
  return tesk::test::crash::kHeaderSize + static_cast<std::uint32_t>(random() % 4000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: %s default|optimized <folder> <seed> <first version> [<window> <count>]\n",
                 argv[0]);
    return 2;
  }
  const CacheKind kind = std::string(argv[1]) == "optimized" ? CacheKind::kOptimized : CacheKind::kDefault;
  const std::string folder = argv[2];
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  auto version = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));

  Report("S");
  std::string error;
  std::shared_ptr<tesk::cache::FileSystem> file_system;
  if (argc == 7) {
    file_system = std::make_shared<KillingFileSystem>(tesk::test::crash::KillWindowFromName(argv[5]),
                                                      std::atoi(argv[6]));
  }
  const std::unique_ptr<tesk::cache::KeyValueCache> cache =
      tesk::test::crash::OpenCache(kind, folder, error, file_system);
  if (!cache) {
    std::fprintf(stderr, "cache_crash_driver: %s\n", error.c_str());
    return 2;
  }
  Report("O");

  // The test kills the driver long before this; the bound only keeps a
  // driver that outlives its test from running for ever.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const auto key = static_cast<std::uint32_t>(random() % tesk::test::crash::kKeyCount);
    const std::string name = tesk::test::crash::KeyName(key);
    bool done = false;
    if (random() % 10 < 3) {
      Report("D " + std::to_string(key));
      done = cache->Delete(name).IsSuccessful();
    } else {
      const std::uint32_t size = PickSize(random);
      ++version;
      Report("W " + std::to_string(key) + " " + std::to_string(version) + " " + std::to_string(size));
      auto value = std::make_shared<std::vector<std::uint8_t>>(tesk::test::crash::MakeValue(key, version, size));
      done = cache->Write(name, value, tesk::cache::KeyValueCache::kDefaultExpiry).IsSuccessful();
    }
    Report(done ? "A" : "F");
  }
  return 0;
}
