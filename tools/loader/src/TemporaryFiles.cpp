#include "tools/loader/TemporaryFiles.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/AreaTileKeys.h"

namespace sorv::maps::ulvo {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp";

// The noted path. The writer clears `noted_armed` before it changes the
// text and sets it after, so a handler never reads a text being written.
char noted_path[4096];
std::atomic<bool> noted_armed{false};
char staged_path[4096];
std::atomic<bool> staged_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

extern "C" void RemoveNotedFileAndEnd(int signal_number) {
  if (noted_armed.load()) {
    ::unlink(noted_path);
  }
  if (staged_armed.load()) {
    ::unlink(staged_path);
  }
  // The signal stays blocked while its handler runs: raised again with the
  // default action, it ends the process as soon as the handler returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string TemporaryFileName(const std::string& target, pid_t pid, unsigned counter) {
  return target + std::string(kTemporaryInfix) + std::to_string(pid) + "-" + std::to_string(counter);
}

pid_t TemporaryFileOwner(std::string_view name) {
  const std::size_t infix = name.rfind(kTemporaryInfix);
  if (infix == std::string_view::npos || infix == 0) {
    return 0;
  }
  const std::string_view rest = name.substr(infix + kTemporaryInfix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash)) || !AllDigits(rest.substr(dash + 1))) {
    return 0;
  }
  const long long pid = std::stoll(std::string(rest.substr(0, dash)));
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

bool IsLoaderOutputName(OutputFolderKind kind, std::string_view name) {
  if (kind == OutputFolderKind::kGeoData) {
    return name == "isa.geojson" || name == "data.geojson";
  }
  constexpr std::string_view kRawSuffix = ".json";
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || name.size() < kRawSuffix.size() ||
      name.substr(name.size() - kRawSuffix.size()) != kRawSuffix) {
    return false;
  }
  const std::string_view tile_id = name.substr(0, dash);
  const std::string_view group = name.substr(dash + 1, name.size() - kRawSuffix.size() - dash - 1);
  if (!AllDigits(tile_id) || group.empty() || group.find('/') != std::string_view::npos) {
    return false;
  }
  // The id as the loader prints it: a level-14 key, without leading zeros.
  const tesk::geo::TileKey key = tesk::geo::TileKey::FromTileId(std::string(tile_id));
  return key.IsValid() && key.Level() == kAreaTileLevel && key.ToTileId() == tile_id;
}

namespace {
void NoteIn(char (&slot)[4096], std::atomic<bool>& armed, const std::string& path) {
  armed.store(false);
  if (path.size() >= sizeof(slot)) {
    return;
  }
  std::memcpy(slot, path.c_str(), path.size() + 1);
  armed.store(true);
}
}  // namespace

void NoteTemporaryFile(const std::string& path) { NoteIn(noted_path, noted_armed, path); }

void ForgetTemporaryFile() { noted_armed.store(false); }

void NoteStagedFile(const std::string& path) { NoteIn(staged_path, staged_armed, path); }

void ForgetStagedFile() { staged_armed.store(false); }

void RemoveTemporaryFileOnTermination() {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action {};
  action.sa_handler = RemoveNotedFileAndEnd;
  sigemptyset(&action.sa_mask);
  // Each signal waits while another's handler runs.
  for (const int signal_number : kSignals) {
    sigaddset(&action.sa_mask, signal_number);
  }
  action.sa_flags = 0;
  for (const int signal_number : kSignals) {
    struct sigaction inherited {};
    if (::sigaction(signal_number, nullptr, &inherited) == 0 &&
        (inherited.sa_flags & SA_SIGINFO) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

std::size_t RemoveStaleTemporaryFiles(const std::string& folder, OutputFolderKind kind) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    return 0;
  }
  // The id a name carries says nothing about whether its writer still runs:
  // ids are reused, and a loader in a container of its own is process 1
  // every time. Only the folder lock tells, and the caller holds it.
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (TemporaryFileOwner(name) == 0 || !IsLoaderOutputName(kind, name.substr(0, name.rfind(kTemporaryInfix)))) {
      continue;
    }
    if (::unlink((folder + "/" + entry->d_name).c_str()) == 0) {
      ++removed;
    }
  }
  ::closedir(directory);
  return removed;
}

}  // namespace sorv::maps::ulvo
