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

}  // namespace sorv::maps::ulvo
