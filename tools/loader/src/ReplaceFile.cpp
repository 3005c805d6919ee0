#include "tools/loader/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/loader/TemporaryFiles.h"

namespace sorv::maps::ulvo {
namespace {

// A name beside the target that no other writer of this process or of
// another uses at the same time.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return TemporaryFileName(path, ::getpid(), counter.fetch_add(1));
}

bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The same through the process's memory, for file systems whose kernel
// cannot copy between the two files itself.
bool CopyThroughBuffer(int source_fd, off_t offset, std::uint64_t length, int fd) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (length > 0) {
    const std::size_t wanted = length < buffer.size() ? static_cast<std::size_t>(length) : buffer.size();
    const ssize_t got = ::pread(source_fd, buffer.data(), wanted, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0 || !WriteAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return false;
    }
    offset += got;
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Copies the first `length` bytes of `source_fd` to the end of `fd`; false
// when the source is shorter or a read or write fails. The kernel copies
// between the files where it can, so the bytes never pass through here.
bool CopyHead(int source_fd, std::uint64_t length, int fd) {
  off_t offset = 0;
  while (length > 0) {
    const ssize_t copied = ::copy_file_range(source_fd, &offset, fd, nullptr, length, 0);
    if (copied < 0 && errno == EINTR) {
      continue;
    }
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      return CopyThroughBuffer(source_fd, offset, length, fd);
    }
    if (copied <= 0) {
      return false;
    }
    length -= static_cast<std::uint64_t>(copied);
  }
  return true;
}

// Makes a new file beside `path` ("<path>.tmp<pid>-<n>"), noted by `note`
// before it exists so that a signal at any later point removes it, and
// fills it; false with errno set when a step failed, the file then removed
// and `forget` called. `temporary` holds the file's name either way.
template <class Fill, class Note, class Forget>
ReplaceFileResult WriteTemporary(const std::string& path, std::string& temporary, Fill fill, Note note,
                                 Forget forget) {
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = TemporaryName(path);
    note(temporary);
    // 0666 less the umask: the file gets the mode a plain create would give.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    const int reason = errno;
    forget();
    errno = reason;
    return ReplaceFileResult::kOpenFailed;
  }
  errno = 0;
  bool done = fill(fd);
  int reason = errno;
  if (::close(fd) != 0 && done) {
    done = false;
    reason = errno;
  }
  if (!done) {
    std::remove(temporary.c_str());
    forget();
    // A source file shorter than asked for leaves no reason of its own.
    errno = reason != 0 ? reason : EIO;
    return ReplaceFileResult::kWriteFailed;
  }
  return ReplaceFileResult::kReplaced;
}

template <class Fill>
ReplaceFileResult ReplaceWith(const std::string& path, Fill fill) {
  std::string temporary;
  const ReplaceFileResult written = WriteTemporary(
      path, temporary, fill, [](const std::string& name) { NoteTemporaryFile(name); }, [] { ForgetTemporaryFile(); });
  if (written != ReplaceFileResult::kReplaced) {
    return written;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = errno;
    std::remove(temporary.c_str());
    ForgetTemporaryFile();
    errno = reason;
    return ReplaceFileResult::kWriteFailed;
  }
  ForgetTemporaryFile();
  return ReplaceFileResult::kReplaced;
}

}  // namespace

ReplaceFileResult ReplaceFile(const std::string& path, std::string_view contents) {
  return ReplaceWith(path, [contents](int fd) { return WriteAll(fd, contents); });
}

}  // namespace sorv::maps::ulvo

namespace sorv::maps::ulvo {

StagedFile::~StagedFile() {
  Discard();
  if (placed_ != Placement::kNone) {
    (void)Undo();
  }
}

template <class Fill>
ReplaceFileResult StagedFile::StageWith(const std::string& path, Fill fill) {
  Discard();
  target_ = path;
  // Made now: putting the earlier file aside must need no memory.
  aside_ = TemporaryName(path);
  aside_reason_ = 0;
  const ReplaceFileResult result = WriteTemporary(
      path, temporary_, fill,
      [this](const std::string& name) {
        ForgetStagedFile(note_);
        note_ = NoteStagedFile(name);
      },
      [this] {
        ForgetStagedFile(note_);
        note_ = -1;
      });
  if (result != ReplaceFileResult::kReplaced) {
    temporary_.clear();
  }
  return result;
}

ReplaceFileResult StagedFile::Stage(const std::string& path, std::string_view contents) {
  return StageWith(path, [contents](int fd) { return WriteAll(fd, contents); });
}

ReplaceFileResult StagedFile::StageKeepingHead(const std::string& path, int source_fd, std::uint64_t head_length,
                                               std::string_view rest) {
  return StageWith(path, [&](int fd) { return CopyHead(source_fd, head_length, fd) && WriteAll(fd, rest); });
}

void StagedFile::Placed() noexcept {
  // Nothing is left to remove, and clear() gives back no memory it needs.
  temporary_.clear();
  ForgetStagedFile(note_);
  note_ = -1;
}

bool StagedFile::Place() noexcept {
  if (temporary_.empty()) {
    return true;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int reason = errno;
    Discard();
    errno = reason;
    return false;
  }
  Placed();
  return true;
}

bool StagedFile::PlaceUndoably() noexcept {
  aside_reason_ = 0;
  if (temporary_.empty()) {
    return true;
  }
  struct stat status {};
  if (::lstat(target_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    // Moved aside, a directory would be put back only by luck.
    Discard();
    errno = EISDIR;
    return false;
  }
  // Noted before the move, so that a signal at any later point puts the
  // earlier file back (a rename of a name not yet there does nothing).
  NotePlacementUndo(aside_, target_);
  Placement placement = Placement::kOverEarlier;
  if (std::rename(target_.c_str(), aside_.c_str()) != 0) {
    const int reason = errno;
    if (reason != ENOENT) {
      ForgetPlacementUndo();
      Discard();
      errno = reason;
      return false;
    }
    placement = Placement::kFresh;
    NotePlacementUndo(std::string(), target_);
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int reason = errno;
    Discard();
    if (placement == Placement::kOverEarlier && std::rename(aside_.c_str(), target_.c_str()) != 0) {
      aside_reason_ = errno;
    }
    ForgetPlacementUndo();
    errno = reason;
    return false;
  }
  Placed();
  placed_ = placement;
  return true;
}

bool StagedFile::Undo() noexcept {
  const Placement placement = placed_;
  placed_ = Placement::kNone;
  if (placement == Placement::kNone) {
    return true;
  }
  const bool undone = placement == Placement::kOverEarlier ? std::rename(aside_.c_str(), target_.c_str()) == 0
                                                           : ::unlink(target_.c_str()) == 0;
  const int reason = errno;
  ForgetPlacementUndo();
  errno = reason;
  return undone;
}

void StagedFile::Keep() noexcept {
  const Placement placement = placed_;
  placed_ = Placement::kNone;
  // Forgotten first: from here on a signal must leave the placement be.
  ForgetPlacementUndo();
  if (placement == Placement::kOverEarlier) {
    // One that stays is an earlier run's temporary file to the next run.
    ::unlink(aside_.c_str());
  }
}

void StagedFile::Discard() noexcept {
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    ForgetStagedFile(note_);
    note_ = -1;
  }
}

}  // namespace sorv::maps::ulvo
