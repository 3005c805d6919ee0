#include "tools/loader/TemporaryFiles.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/AreaTileKeys.h"

namespace sorv::maps::ulvo {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp";

// A noted path. The writer clears `armed` before it changes the text and
// sets it after, so a handler never reads a text being written.
struct Note {
  char path[4096];
  std::atomic<bool> armed{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

Note noted;
Note staged[kStagedFileNotes];
// Whether a staged note is taken, by a StagedFile's Stage until it forgets.
std::atomic<bool> staged_taken[kStagedFileNotes];
// The undo of a placement: `undo_aside` goes back over `undo_target`, or
// with an empty aside the target is removed. Armed through `undo_target`.
char undo_aside[4096];
Note undo_target;

extern "C" void RemoveNotedFileAndEnd(int signal_number) {
  RemoveNotedFiles();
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
// Copies `path` into `note`; false, the note left unarmed, for a path longer
// than it holds. With `other` (of the same size), copies that too first.
bool NoteIn(Note& note, const std::string& path, char* other = nullptr, const std::string& other_path = {}) {
  note.armed.store(false);
  if (path.size() >= sizeof(note.path) || other_path.size() >= sizeof(note.path)) {
    return false;
  }
  if (other != nullptr) {
    std::memcpy(other, other_path.c_str(), other_path.size() + 1);
  }
  std::memcpy(note.path, path.c_str(), path.size() + 1);
  note.armed.store(true);
  return true;
}
}  // namespace

void NoteTemporaryFile(const std::string& path) { (void)NoteIn(noted, path); }

void ForgetTemporaryFile() { noted.armed.store(false); }

int NoteStagedFile(const std::string& path) {
  for (int note = 0; note < kStagedFileNotes; ++note) {
    if (!staged_taken[note].exchange(true)) {
      if (NoteIn(staged[note], path)) {
        return note;
      }
      staged_taken[note].store(false);
      return -1;
    }
  }
  return -1;
}

void ForgetStagedFile(int note) {
  if (note >= 0 && note < kStagedFileNotes) {
    staged[note].armed.store(false);
    staged_taken[note].store(false);
  }
}

void NotePlacementUndo(const std::string& aside, const std::string& target) {
  (void)NoteIn(undo_target, target, undo_aside, aside);
}

void ForgetPlacementUndo() { undo_target.armed.store(false); }

void RemoveNotedFiles() noexcept {
  if (noted.armed.load()) {
    ::unlink(noted.path);
  }
  for (Note& note : staged) {
    if (note.armed.load()) {
      ::unlink(note.path);
    }
  }
  if (undo_target.armed.load()) {
    if (undo_aside[0] != '\0') {
      ::rename(undo_aside, undo_target.path);
    } else {
      ::unlink(undo_target.path);
    }
  }
}

void RemoveTemporaryFileOnTermination() {
  // SIGABRT too: a dependency that cannot go on aborts without the
  // terminate handler, and its abort must not leave a tile's files behind.
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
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
