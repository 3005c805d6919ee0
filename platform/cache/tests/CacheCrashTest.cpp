#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cache/tests/tools/CacheCrashWorkload.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

// A driver process writes, overwrites and deletes keys on a cache in a
// temporary folder and is killed with SIGKILL at seeded random moments, some
// during its open, and (the optimized cache) some in the windows between the
// steps of a write. After each kill the cache is opened again and every key
// checked against what the driver had been told was done; the optimized
// cache's folder must then hold no archive that no key's value is in.

extern char** environ;

namespace {
// The helpers carry a namespace of their own: test files meet in unity
// batches.
namespace crash_run {

namespace crash = tesk::test::crash;
using crash::CacheKind;
using crash::KillWindow;
using crash::OpenMode;

using Clock = std::chrono::steady_clock;

/// Values above this size go to archives in the optimized cache.
constexpr std::size_t kInlineLimit = 64 * 1024;

/// The outcomes over all kills; every count of damage must stay 0.
struct CrashCounts {
  int kills = 0;
  int kills_during_open = 0;
  int kills_in_windows = 0;
  int acknowledged = 0;
  int refused = 0;
  int overwrites_in_flight = 0;
  int lost_writes = 0;
  int undone_deletes = 0;
  int corrupted_reads = 0;
  int disagreements = 0;
  int overwrites_without_value = 0;
  int driver_failures = 0;
  int open_failures = 0;
  int unnamed_archives = 0;
  int other_opens = 0;
  int other_open_failures = 0;
  int other_open_damage = 0;
  int other_open_changed_files = 0;

  std::string Text() const {
    std::ostringstream out;
    out << "kills=" << kills << " (during open " << kills_during_open << ", in write windows " << kills_in_windows
        << "), acknowledged=" << acknowledged
        << ", refused=" << refused << ", overwrites in flight=" << overwrites_in_flight
        << "; lost writes=" << lost_writes << ", undone deletes=" << undone_deletes
        << ", corrupted reads=" << corrupted_reads << ", Contains/Read disagreements=" << disagreements
        << ", overwrites left without a value=" << overwrites_without_value
        << ", driver failures=" << driver_failures << ", open failures=" << open_failures
        << ", archives no value is in=" << unnamed_archives << "; read-only and protected opens=" << other_opens
        << " (refused " << other_open_failures << "), their wrong answers=" << other_open_damage
        << ", their changed folders=" << other_open_changed_files;
    return out.str();
  }
};

/// What the driver was told about one key: a version of a given size, or
/// nothing.
struct KeyState {
  bool present = false;
  std::uint32_t version = 0;
};

/// The operation the driver began last and had not yet seen acknowledged.
struct InFlight {
  bool write = false;
  std::uint32_t key = 0;
  std::uint32_t version = 0;
};

class CacheCrashRun {
 public:
  CacheCrashRun(CacheKind kind, std::uint64_t seed) : kind_(kind), random_(seed) {}

  /// Kills up to `kills` times within `budget`. Past the budget it goes on
  /// only until `least` kills were made, and never past `limit`: a loaded
  /// machine kills fewer times a second, and the checks need that many kills
  /// to mean something.
  CrashCounts Run(int kills, int least, Clock::duration budget, Clock::duration limit) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kills && counts_.open_failures == 0; ++i) {
      const Clock::duration spent = Clock::now() - start;
      if (spent >= limit || (spent >= budget && counts_.kills >= least)) {
        break;
      }
      KillOnce();
      Check();
    }
    return counts_;
  }

 private:
  std::string Folder() const { return temp_.Join("cache"); }

  /// Starts the driver, lets it work for a random while, kills it and
  /// takes in everything it reported.
  void KillOnce() {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const std::string stderr_path = temp_.Join("driver.err");
    const std::string kind = kind_ == CacheKind::kDefault ? "default" : "optimized";
    const std::string seed = std::to_string(random_());
    const std::string first_version = std::to_string(next_version_);
    const std::string folder = Folder();
    // A quarter of the kills aim at the open; of the optimized cache's, a
    // quarter at a write window, chosen with how often the driver passes it
    // first; the others at the writes.
    const std::uint64_t aim = random_() % 4;
    const bool aim_at_open = aim == 0;
    const KillWindow window =
        aim == 1 && kind_ == CacheKind::kOptimized ? static_cast<KillWindow>(1 + random_() % 3) : KillWindow::kNone;
    const std::string window_name = crash::KillWindowName(window);
    const std::string window_count = std::to_string(1 + random_() % 6);
    std::vector<char*> argv = {const_cast<char*>(TESK_TOOL_CACHE_CRASH_DRIVER), const_cast<char*>(kind.c_str()),
                               const_cast<char*>(folder.c_str()), const_cast<char*>(seed.c_str()),
                               const_cast<char*>(first_version.c_str())};
    if (window != KillWindow::kNone) {
      argv.push_back(const_cast<char*>(window_name.c_str()));
      argv.push_back(const_cast<char*>(window_count.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawn: the parent has threads (the caches' and the database's),
    // so the child must do nothing but exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    ASSERT_EQ(spawned, 0) << "cannot start " << argv[0];

    std::string received;
    bool started = false;
    bool opened = false;
    Clock::time_point started_at;
    const auto read_until = [&](Clock::time_point until, const auto& done) {
      while (!done() && Clock::now() < until) {
        pollfd waiting{pipe_ends[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) <= 0) {
          continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) {
          return;  // the driver ended by itself
        }
        received.append(buffer, static_cast<std::size_t>(got));
        if (!started && received.find("S\n") != std::string::npos) {
          started = true;
          started_at = Clock::now();
        }
        if (!opened && received.find("O\n") != std::string::npos) {
          opened = true;
          // The next kill aimed at the open falls within as long as this one
          // took.
          open_estimate_us_ = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_at).count());
        }
      }
    };
    const Clock::time_point start = Clock::now();
    read_until(start + std::chrono::seconds(30), [&] { return aim_at_open ? started : opened; });
    const Clock::time_point ready = Clock::now();
    if (aim_at_open) {
      const auto wait = std::chrono::microseconds(random_() % (open_estimate_us_ + 1));
      read_until(ready + wait, [] { return false; });
    } else if (window != KillWindow::kNone) {
      // The driver kills itself there; the wait ends when its pipe closes.
      read_until(ready + std::chrono::seconds(20), [] { return false; });
    } else {
      const auto wait = std::chrono::milliseconds(1 + random_() % 120);
      read_until(ready + wait, [] { return false; });
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (;;) {
      char buffer[4096];
      const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);

    ++counts_.kills;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      ++counts_.driver_failures;
      std::ifstream err(stderr_path);
      ADD_FAILURE() << "the driver ended by itself (status " << status << "):\n"
                    << std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    }
    Absorb(received);
  }

  /// Applies the driver's lines to the model; the operation it began last
  /// stays in flight unless acknowledged.
  void Absorb(const std::string& received) {
    in_flight_.reset();
    bool opened = false;
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string tag;
      fields >> tag;
      if (tag == "O") {
        opened = true;
      } else if (tag == "K") {
        ++counts_.kills_in_windows;
      } else if (tag == "W") {
        InFlight write{true, 0, 0};
        std::uint32_t size = 0;
        fields >> write.key >> write.version >> size;
        in_flight_ = write;
        next_version_ = std::max(next_version_, write.version + 1);
      } else if (tag == "D") {
        InFlight removal{false, 0, 0};
        fields >> removal.key;
        in_flight_ = removal;
      } else if (tag == "A" && in_flight_) {
        ++counts_.acknowledged;
        state_[in_flight_->key] = KeyState{in_flight_->write, in_flight_->version};
        in_flight_.reset();
      } else if (tag == "F") {
        ++counts_.refused;
        in_flight_.reset();
      }
    }
    if (!opened) {
      ++counts_.kills_during_open;
    }
  }

  /// Every file below `folder` with its bytes.
  static std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) {
        std::string bytes(it->file_size(), '\0');
        std::ifstream(it->path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files[it->path().string()] = std::move(bytes);
      }
    }
    return files;
  }

  /// Opens the folder read-only, and the optimized cache's also as its
  /// protected storage, before any writable open has mended it: every key
  /// answers its acknowledged value, the one in flight or a miss, Contains
  /// agrees, and no file changes. Only a folder with a database: a
  /// read-only open of the default cache makes an empty one where there is
  /// none, and a protected open makes one as a writable open does. A
  /// read-only open may be refused (an interrupted compaction that it
  /// cannot finish). A protected open recovers its database as the database
  /// library does, which may write tables: of its folder the archives must
  /// stay as they are.
  void CheckOtherOpens() {
    if (!std::filesystem::exists(Folder() + "/CURRENT")) {
      return;
    }
    std::vector<OpenMode> modes = {OpenMode::kReadOnly};
    if (kind_ == CacheKind::kOptimized) {
      modes.push_back(OpenMode::kProtected);
    }
    for (const OpenMode mode : modes) {
      const char* name = mode == OpenMode::kReadOnly ? "read-only" : "protected";
      const std::string watched = mode == OpenMode::kReadOnly ? Folder() : Folder() + "/ARCHIVES";
      const auto before = Snapshot(watched);
      {
        std::string error;
        const std::unique_ptr<tesk::cache::KeyValueCache> cache = crash::OpenCache(kind_, Folder(), error, {}, mode);
        if (!cache) {
          ++counts_.other_open_failures;
          continue;
        }
        ++counts_.other_opens;
        for (std::uint32_t key = 0; key < crash::kKeyCount; ++key) {
          const std::string key_name = crash::KeyName(key);
          const auto read = cache->Read(key_name);
          KeyState found;
          if (read.IsSuccessful()) {
            found.present = read.GetResult() && crash::ReadVersion(*read.GetResult(), key, found.version);
            if (!found.present) {
              ++counts_.other_open_damage;
              ADD_FAILURE() << name << " open, " << key_name << ": a damaged value";
              continue;
            }
          }
          const KeyState acknowledged = state_[key];
          const bool in_flight = in_flight_ && in_flight_->key == key && in_flight_->write == found.present &&
                                 (!found.present || in_flight_->version == found.version);
          const bool as_acknowledged = found.present && acknowledged.present && found.version == acknowledged.version;
          if ((found.present && !as_acknowledged && !in_flight) || cache->Contains(key_name) != found.present) {
            ++counts_.other_open_damage;
            ADD_FAILURE() << name << " open, " << key_name << ": found "
                          << (found.present ? std::to_string(found.version) : "nothing") << ", acknowledged "
                          << (acknowledged.present ? std::to_string(acknowledged.version) : "nothing");
          }
        }
      }
      if (Snapshot(watched) != before) {
        ++counts_.other_open_changed_files;
        ADD_FAILURE() << name << " open changed the folder";
      }
    }
  }

  /// Opens the cache again and compares every key with the model, which
  /// then takes what was found.
  void Check() {
    const tesk::test::LogCapture quiet;
    CheckOtherOpens();
    std::string error;
    const std::unique_ptr<tesk::cache::KeyValueCache> cache = crash::OpenCache(kind_, Folder(), error);
    if (!cache) {
      ++counts_.open_failures;
      ADD_FAILURE() << "reopen after a kill: " << error;
      return;
    }
    int archived_values = 0;
    for (std::uint32_t key = 0; key < crash::kKeyCount; ++key) {
      const std::string name = crash::KeyName(key);
      const KeyState before = state_[key];
      const bool in_flight = in_flight_ && in_flight_->key == key;
      const bool overwrite = in_flight && in_flight_->write && before.present;
      counts_.overwrites_in_flight += overwrite ? 1 : 0;

      const auto read = cache->Read(name);
      const bool contains = cache->Contains(name);
      KeyState found;
      if (read.IsSuccessful()) {
        const tesk::cache::SharedBytes& bytes = read.GetResult();
        if (!bytes || !crash::ReadVersion(*bytes, key, found.version)) {
          ++counts_.corrupted_reads;
          cache->Delete(name);
          state_[key] = KeyState{};
          continue;
        }
        found.present = true;
        archived_values += bytes->size() > kInlineLimit ? 1 : 0;
      } else if (read.GetError().GetErrorCode() != tesk::client::ErrorCode::kNotFound) {
        ++counts_.corrupted_reads;
      }
      counts_.disagreements += contains != found.present ? 1 : 0;

      const bool as_acknowledged =
          found.present == before.present && (!found.present || found.version == before.version);
      const bool as_in_flight = in_flight && found.present == in_flight_->write &&
                                (!found.present || found.version == in_flight_->version);
      if (!as_acknowledged && !as_in_flight) {
        if (found.present && !before.present) {
          ++counts_.undone_deletes;
        } else {
          ++counts_.lost_writes;
        }
        ADD_FAILURE() << name << ": found " << (found.present ? std::to_string(found.version) : "nothing")
                      << ", acknowledged " << (before.present ? std::to_string(before.version) : "nothing")
                      << (in_flight ? ", an operation in flight" : "");
      }
      if (overwrite && !found.present) {
        ++counts_.overwrites_without_value;
      }
      state_[key] = found;
    }
    in_flight_.reset();
    if (kind_ == CacheKind::kOptimized) {
      // Every archive in the store holds a key's value, and nothing waits
      // in "removed" or "tmp" once the open has swept them.
      const int files = CountArchiveFiles();
      if (files != archived_values) {
        counts_.unnamed_archives += std::abs(files - archived_values);
        ADD_FAILURE() << files << " archive files for " << archived_values << " archived values";
      }
    }
  }

  /// The files below the store's folders, "removed" and "tmp" included.
  int CountArchiveFiles() const {
    int files = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(Folder() + "/ARCHIVES", error), end; !error && it != end;
         it.increment(error)) {
      files += it->is_regular_file() ? 1 : 0;
    }
    return files;
  }

  CacheKind kind_;
  std::mt19937_64 random_;
  tesk::test::TempDirectory temp_;
  std::array<KeyState, crash::kKeyCount> state_{};
  std::optional<InFlight> in_flight_;
  std::uint32_t next_version_ = 1;
  CrashCounts counts_;
  /// How long the driver's last open took: the window in which a kill
  /// aimed at the open falls.
  std::uint64_t open_estimate_us_ = 20000;
};

/// Kills per cache kind, the fewest that make a run, the time the kills may
/// take, and how far past it a slow machine may go to make the fewest.
constexpr int kKills = 60;
constexpr int kLeastKills = 50;
constexpr auto kBudget = std::chrono::seconds(100);
constexpr auto kLimit = std::chrono::seconds(300);

void ExpectNothingLost(CacheKind kind, std::uint64_t seed) {
  if (const char* chosen = std::getenv("TESK_CRASH_SEED")) {
    seed = std::strtoull(chosen, nullptr, 10);
  }
  CacheCrashRun run(kind, seed);
  const CrashCounts counts = run.Run(kKills, kLeastKills, kBudget, kLimit);
  std::cout << "seed " << seed << ": " << counts.Text() << std::endl;
  EXPECT_GE(counts.kills, kLeastKills);
  EXPECT_GT(counts.kills_during_open, 0);
  EXPECT_GT(counts.acknowledged, 0);
  EXPECT_EQ(counts.lost_writes, 0);
  EXPECT_EQ(counts.undone_deletes, 0);
  EXPECT_EQ(counts.corrupted_reads, 0);
  EXPECT_EQ(counts.disagreements, 0);
  EXPECT_EQ(counts.overwrites_without_value, 0);
  EXPECT_EQ(counts.driver_failures, 0);
  EXPECT_EQ(counts.open_failures, 0);
  EXPECT_EQ(counts.unnamed_archives, 0);
  EXPECT_GT(counts.other_opens, 0);
  EXPECT_EQ(counts.other_open_damage, 0);
  EXPECT_EQ(counts.other_open_changed_files, 0);
  if (kind == CacheKind::kOptimized) {
    EXPECT_GT(counts.kills_in_windows, 0);
  }
}

}  // namespace crash_run

using crash_run::CacheKind;
using crash_run::ExpectNothingLost;

TEST(DefaultCacheCrashTest, KilledWriterLosesNoAcknowledgedOperation) {
  ExpectNothingLost(CacheKind::kDefault, 20261216);
}

TEST(OptimizedCacheCrashTest, KilledWriterLosesNoAcknowledgedOperation) {
  ExpectNothingLost(CacheKind::kOptimized, 20261217);
}

}  // namespace
