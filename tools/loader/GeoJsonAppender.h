#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/loader/ReplaceFile.h"

// Adds features to a GeoJSON collection file that this object saw written
// last, without reading back the features the file already holds.
//
// The file is the collection's dump with four spaces of indentation. The
// object remembers, per path, where the "features" array ends in that text,
// the bytes from there to the end, and the file's identity (device, inode,
// size, modification and change times). While the file on disk still has
// that identity and those closing bytes, the new file is the old bytes up to
// the end of the array, the new elements as the same dump renders them there,
// and the closing bytes, so it equals the dump of the whole grown collection.
// A file that someone else wrote or touched since is left to the caller.
//
// Not thread-safe: the loader writes from its main thread only.
namespace sorv::maps::ulvo {

class GeoJsonAppender {
 public:
  /// Remembers `text`, a collection's dump(4) that was just written whole to
  /// `path`. A text without a top-level "features" array, or a file that no
  /// longer has its size, is forgotten instead, and so is one there is no
  /// memory to remember: never throws, as it runs after the write.
  void Remember(const std::string& path, std::string_view text) noexcept;

  /// The same in two steps, for a file staged before it is put in place:
  /// Expect takes what to remember of `text` (throwing std::bad_alloc when
  /// there is no memory for it), and Placed remembers it once the staged
  /// file is at `path`, needing no memory.
  void Expect(const std::string& path, std::string_view text);
  void Placed(const std::string& path) noexcept;

  /// Drops what is remembered of `path`, and what was expected of it.
  void Forget(const std::string& path) noexcept;

  /// When the file at `path` is still the one remembered, replaces it with
  /// the collection grown by the elements that `features` returns (a JSON
  /// array, asked for only then) and gives the outcome of the replacement.
  /// Otherwise does nothing and gives nullopt. Throws what the dump of the
  /// new elements throws (text that is not UTF-8), leaving the file as it was.
  std::optional<ReplaceFileResult> Append(const std::string& path,
                                          const std::function<nlohmann::json()>& features);

  /// The same, staged: the grown file is written to `staged`, and `path`
  /// changes once the caller places it and then calls Placed (or Forget,
  /// should placing fail).
  std::optional<ReplaceFileResult> Append(const std::string& path, const std::function<nlohmann::json()>& features,
                                          StagedFile& staged);

 private:
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_sec = 0;
    std::int64_t modified_nsec = 0;
    std::int64_t changed_sec = 0;
    std::int64_t changed_nsec = 0;
    bool operator==(const FileStamp& other) const;
  };
  struct Written {
    FileStamp stamp;
    // Where new elements go: the line end before the array's "]", or just
    // after the "[" of an empty array.
    std::uint64_t splice = 0;
    bool features_empty = false;
    // The file's bytes from `splice` to its end.
    std::string tail;
  };

  // What a staged file of `path` will be once placed, but its stamp.
  struct Expected {
    std::string path;
    Written written;
    std::uint64_t size = 0;
  };

  static bool Matches(int fd, const Written& written);
  static std::optional<FileStamp> StampOf(const std::string& path);

  std::map<std::string, Written> written_;
  std::optional<Expected> expected_;
};

}  // namespace sorv::maps::ulvo
