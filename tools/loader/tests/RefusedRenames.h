#pragma once

#include <cerrno>
#include <set>

namespace sorv::maps::ulvo::test {

/// While alive, the calls of rename on the calling thread whose numbers
/// are in `refused` (counting from 1, as the object is made) fail with
/// `error` and rename nothing, as when the disk fails under a rename.
/// Other calls and other threads rename as usual.
///
/// It replaces rename (which std::rename and std::filesystem::rename call)
/// in the program it is linked into; outside such a scope the replacement
/// only renames.
class RefusedRenames {
 public:
  explicit RefusedRenames(std::set<int> refused, int error = EIO);
  ~RefusedRenames();
  RefusedRenames(const RefusedRenames&) = delete;
  RefusedRenames& operator=(const RefusedRenames&) = delete;

  /// Calls made so far, refused ones among them.
  int Calls() const;
  /// Calls refused so far.
  int Refused() const;
};

}  // namespace sorv::maps::ulvo::test
