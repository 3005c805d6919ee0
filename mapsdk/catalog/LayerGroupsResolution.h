#pragma once

#include <map>
#include <string>
#include <vector>

namespace tesk::quellan::datastore {

/// Which layer group serves each requested layer at one tile level of a map
/// catalog. Bundles, indexes and patches exist per layer group, so a caller
/// that names layers resolves them first (UlvoCatalog::ResolveLayerGroups
/// fetches the layout and calls ResolveLayersToLayerGroups).
///
/// Pure values and functions: no locks, no logging, callable from any thread.
/// The sorted lists they take must be in ascending byte order; membership is
/// tested by binary search and nothing is sorted per call.

/// One resolved layer and the group that serves it.
struct LayerGroupPair {
  std::string layer;
  std::string layer_group;

  friend bool operator==(const LayerGroupPair&, const LayerGroupPair&) = default;
};

/// The answer of a resolution.
struct LayerGroupsResolutionResult {
  /// The assignments, in the order in which they were made; a layer named
  /// twice in the request is assigned twice.
  std::vector<LayerGroupPair> layer_groups;
  /// Layers that no group serves at the level but that the catalog's list of
  /// layer names (layer keys cut before their last "-") names.
  std::vector<std::string> stem_layers;
  /// Layers in neither.
  std::vector<std::string> unresolved_layers;
};

/// The layer groups of one level: group name to its sorted layer names.
using LevelLayout = std::map<std::string, std::vector<std::string>>;

/// Moves every name that `sorted` holds out of `names`, keeping the order of
/// both the moved names (answered) and those left behind.
std::vector<std::string> ExtractListedNames(std::vector<std::string>& names, const std::vector<std::string>& sorted);

/// Resolves `layers`: first each preferred group that the level knows, in
/// the given order, takes the layers it holds; then, while layers remain,
/// the group holding most of them takes them (ties go to the name that sorts
/// first); layers no group holds go to `stem_layers` when `stems` names them,
/// else to `unresolved_layers`.
LayerGroupsResolutionResult ResolveLayersToLayerGroups(std::vector<std::string> layers,
                                                       const LevelLayout& level_layout,
                                                       const std::vector<std::string>& stems,
                                                       const std::vector<std::string>& preferred_layer_groups);

}  // namespace tesk::quellan::datastore
