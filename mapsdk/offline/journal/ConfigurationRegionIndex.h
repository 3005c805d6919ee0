#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/MapPackageConfiguration.pb.h"

namespace tesk::quellan::datastore {

/// The parent links of a map package configuration's regions, indexed once
/// for the hierarchy walks of the journal modifier: region id to its region
/// (the first one in the list holding the id), and parent id to its children
/// in list order. A region is a child of P when its `parent_id` equals P; the
/// field has no presence, so roots are children of 0.
///
/// The configuration comes from outside, so parent ids may form cycles:
/// every walk keeps the ids it has visited and never visits one twice.
///
/// Holds pointers into the configuration: the configuration must outlive the
/// index and stay unchanged. Reads only; no lock.
class ConfigurationRegionIndex {
 public:
  using Configuration = com::varnok::platform::schema::quellan::v1::configuration::MapPackageConfiguration;
  using Region = com::varnok::platform::schema::quellan::v1::configuration::Region;

  /// An empty index when `configuration` is null.
  explicit ConfigurationRegionIndex(const Configuration* configuration);

  /// The first region with the id, or null.
  const Region* Find(std::uint64_t id) const;

  /// The ids of the regions whose parent is `id`, in list order.
  const std::vector<std::uint64_t>& Children(std::uint64_t id) const;

  /// Breadth first from `start`, the start included, children in list
  /// order: calls `action` with each visited region in visit order. Nothing
  /// when the configuration lacks `start`.
  void WalkDown(std::uint64_t start, const std::function<void(const Region&)>& action) const;

  /// From `start` up through the parent ids, the start excluded, until a
  /// parent id the configuration lacks (0, for instance) or one visited
  /// before; adds the visited ids to `out`.
  void WalkUp(std::uint64_t start, std::set<std::uint64_t>& out) const;

 private:
  std::unordered_map<std::uint64_t, const Region*> regions_;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> children_;
};

}  // namespace tesk::quellan::datastore
