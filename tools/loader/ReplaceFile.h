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

/// The same with the first `head_length` bytes of the open file `source_fd`
/// (read from its start, whatever its offset) followed by `rest` as the new
/// contents. A source shorter than `head_length` is a kWriteFailed.
ReplaceFileResult ReplaceFileKeepingHead(const std::string& path, int source_fd, std::uint64_t head_length,
                                         std::string_view rest);

/// A file written whole beside its target, as ReplaceFile writes it, that
/// replaces the target only once Place is called: a writer whose other
/// steps may still fail keeps the previous file until they are done. What
/// was staged and never placed is removed when the object goes (or the
/// next Stage begins); a signal removes it too (see NoteStagedFile).
/// Placing and removing need no memory. Not thread-safe.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// Writes `contents` to a new file beside `path`; kReplaced once it is
  /// complete and closed (nothing is in place yet), else what ReplaceFile
  /// would answer, with errno set and nothing left behind.
  ReplaceFileResult Stage(const std::string& path, std::string_view contents);

  /// Renames the staged file over its target; true also when nothing is
  /// staged. False with errno set when the rename fails; the staged file is
  /// removed then and the target left as it was.
  bool Place() noexcept;

  /// Removes the staged file, if any; the target stays as it was.
  void Discard() noexcept;

  /// Whether a file is staged and not yet placed or removed.
  bool Staged() const noexcept { return !temporary_.empty(); }

 private:
  std::string target_;
  std::string temporary_;
};

}  // namespace sorv::maps::ulvo
