#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorv::maps::ulvo {

/// Outcome of ReplaceFile.
enum class ReplaceFileResult {
  kReplaced,
  /// No temporary file could be made beside the target.
  kOpenFailed,
  /// Writing, flushing or closing the temporary file failed, or the rename
  /// over the target did; the temporary file is removed.
  kWriteFailed,
};

/// Replaces the whole file at `path` with `contents`: the bytes go to a new
/// file in the same folder ("<path>.tmp<pid>-<n>", noted for removal on a
/// signal, see TemporaryFiles.h), which is then renamed over `path`. A
/// failure at any step leaves the previous file as it was, never a cut one,
/// and errno holds the system's reason of the step that failed.
ReplaceFileResult ReplaceFile(const std::string& path, std::string_view contents);

/// A file written whole beside its target, as ReplaceFile writes it, that
/// replaces the target only once Place (or PlaceUndoably) is called: a
/// writer whose other steps may still fail keeps the previous file until
/// they are done. What was staged and never placed is removed when the
/// object goes (or the next Stage begins); a signal or the loader's abort
/// removes it too (see NoteStagedFile). Placing, undoing and removing need
/// no memory. Not thread-safe.
class StagedFile {
 public:
  StagedFile() = default;
  /// Removes what is staged, and undoes a placement that was neither kept
  /// nor undone.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// Writes `contents` to a new file beside `path`; kReplaced once it is
  /// complete and closed (nothing is in place yet), else what ReplaceFile
  /// would answer, with errno set and nothing left behind.
  ReplaceFileResult Stage(const std::string& path, std::string_view contents);

  /// The same with the first `head_length` bytes of the open file
  /// `source_fd` (read from its start, whatever its offset) followed by
  /// `rest` as the contents. A source shorter than `head_length` is a
  /// kWriteFailed.
  ReplaceFileResult StageKeepingHead(const std::string& path, int source_fd, std::uint64_t head_length,
                                     std::string_view rest);

  /// Renames the staged file over its target; true also when nothing is
  /// staged. False with errno set when the rename fails; the staged file is
  /// removed then and the target left as it was.
  bool Place() noexcept;

  /// Puts the staged file in place so that Undo can take it back by renames
  /// alone: the target's earlier file is first moved aside (to a name made
  /// when staging), then the staged file renamed to the target. Until Keep
  /// or Undo, a signal or the loader's abort undoes it (see
  /// NotePlacementUndo). True also when nothing is staged (Undo then does
  /// nothing). A directory at the target is refused (EISDIR), as a rename
  /// over it would be. False with errno set when a step fails: the staged
  /// file is removed and the earlier file put back, unless that rename
  /// fails too (EarlierLeftAside).
  bool PlaceUndoably() noexcept;

  /// After a PlaceUndoably that failed: whether the earlier file could not
  /// be put back and is left at AsidePath (the target then holds nothing),
  /// with the system's reason of that rename.
  bool EarlierLeftAside() const noexcept { return aside_reason_ != 0; }
  int AsideReason() const noexcept { return aside_reason_; }
  const std::string& AsidePath() const noexcept { return aside_; }

  /// Whether the target held a file before PlaceUndoably, now kept aside
  /// until Keep or Undo.
  bool EarlierAside() const noexcept { return placed_ == Placement::kOverEarlier; }

  /// Takes back a PlaceUndoably: the earlier file renamed back over the
  /// target, or the placed file removed when the target held none. False
  /// with errno set when that fails: the target then still holds the
  /// placed file, and an earlier one (EarlierAside before the call) stays
  /// at AsidePath.
  bool Undo() noexcept;

  /// Keeps a PlaceUndoably: the earlier file kept aside is removed.
  void Keep() noexcept;

  /// Removes the staged file, if any; the target stays as it was.
  void Discard() noexcept;

  /// Whether a file is staged and not yet placed or removed.
  bool Staged() const noexcept { return !temporary_.empty(); }

 private:
  enum class Placement { kNone, kFresh, kOverEarlier };

  template <class Fill>
  ReplaceFileResult StageWith(const std::string& path, Fill fill);
  // Forgets the staged file's note and its name.
  void Placed() noexcept;

  std::string target_;
  std::string temporary_;
  std::string aside_;
  int note_ = -1;
  Placement placed_ = Placement::kNone;
  int aside_reason_ = 0;
};

}  // namespace sorv::maps::ulvo
