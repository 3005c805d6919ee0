/*
 * Assigns each requested layer to one layer group while trying to use few groups. Preferred groups
 * take their layers first, in the caller's order; then the group holding most of the remaining
 * layers is picked again and again. What no group holds is split into stem layers and unresolved
 * ones. Every step removes the names it takes from the same list, so no entry is assigned twice.
 */
#include "mapsdk/catalog/LayerGroupsResolution.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tesk::quellan::datastore {
namespace {

// Binary search, so each group's list and the stems must be sorted ascending; in an unsorted list
// a present name can be missed.
bool Holds(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

void Assign(std::vector<std::string> taken, const std::string& group, LayerGroupsResolutionResult& result) {
  for (std::string& layer : taken) {
    result.layer_groups.push_back({std::move(layer), group});
  }
}

}  // namespace

// Splits names in one pass, keeping the order on both sides. With names {a, b, c} and sorted {b},
// a stays, b is taken, c moves into b's slot, and the tail is erased: names is {a, c} and the
// result {b}.
std::vector<std::string> ExtractListedNames(std::vector<std::string>& names, const std::vector<std::string>& sorted) {
  std::vector<std::string> taken;
  auto kept = names.begin();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (Holds(sorted, *it)) {
      taken.push_back(std::move(*it));
    } else {
      // Guards against moving a string onto itself, which could lose its value.
      if (kept != it) {
        *kept = std::move(*it);
      }
      ++kept;
    }
  }
  names.erase(kept, names.end());
  return taken;
}

LayerGroupsResolutionResult ResolveLayersToLayerGroups(std::vector<std::string> layers,
                                                       const LevelLayout& level_layout,
                                                       const std::vector<std::string>& stems,
                                                       const std::vector<std::string>& preferred_layer_groups) {
  LayerGroupsResolutionResult result;
  for (const std::string& preferred : preferred_layer_groups) {
    if (layers.empty()) {
      break;
    }
    const auto group = level_layout.find(preferred);
    if (group != level_layout.end()) {
      Assign(ExtractListedNames(layers, group->second), group->first, result);
    }
  }
  // With A {l1, l2}, B {l2, l3, l4} and layers l1 to l4, B counts 3 against 2 and takes three
  // layers, then A takes l1. A pick has a count of at least 1, so the list shrinks each round and
  // the loop ends.
  while (!layers.empty()) {
    const LevelLayout::value_type* best = nullptr;
    std::size_t best_count = 0;
    for (const auto& entry : level_layout) {
      const auto count = static_cast<std::size_t>(std::count_if(
          layers.begin(), layers.end(), [&entry](const std::string& layer) { return Holds(entry.second, layer); }));
      // Strictly greater, so on a tie the group met first in the layout's order wins.
      if (count > best_count) {
        best = &entry;
        best_count = count;
      }
    }
    if (best == nullptr) {
      break;
    }
    Assign(ExtractListedNames(layers, best->second), best->first, result);
  }
  result.stem_layers = ExtractListedNames(layers, stems);
  result.unresolved_layers = std::move(layers);
  return result;
}

}  // namespace tesk::quellan::datastore
