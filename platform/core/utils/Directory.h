#pragma once

#include <functional>
#include <string>

namespace tesk::utils {

/// Stateless directory helpers. Paths are byte strings with '/' as separator.
/// Nothing throws (but std::bad_alloc when memory runs out) or logs;
/// failures answer false.
class Directory {
 public:
  using DirectoryCallback = std::function<void(const std::string& name)>;

  /// The path exists and is a directory.
  static bool Exists(const std::string& path);
  /// Anything exists at the path.
  static bool PathExists(const std::string& path);
  /// Creates the directory and its missing parents; true when it exists
  /// afterwards. Stops at the first creation that fails.
  static bool Create(const std::string& path);
  /// Deletes the directory and everything below it, whatever the files'
  /// modes. A symbolic link is removed itself, never what it points to.
  /// Stops at the first entry that cannot be deleted.
  static bool Remove(const std::string& path);
  /// Calls `callback` with the name of every subdirectory (names beginning
  /// with a dot included, "." and ".." not); nothing when the path cannot be
  /// listed.
  static void ForEachDirectory(const std::string& path, const DirectoryCallback& callback);
  /// A directory that is not writable, or a file that cannot be opened for
  /// writing. A missing path is not read-only.
  static bool IsReadOnly(const std::string& path);
};

}  // namespace tesk::utils
