#pragma once

#include <string>

namespace tesk::test {

/// A fresh, empty directory under the system's temporary folder, deleted with
/// everything in it when the object goes.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();

  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  /// The directory's path, without a trailing '/'.
  const std::string& Path() const { return path_; }

  /// Path() + "/" + relative.
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace tesk::test
