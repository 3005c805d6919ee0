/*
 * Sorts a request's layers into one group per catalog, in order of first appearance, then attaches
 * the layer group names to the catalogs found. Layers of catalogs 7, 9, 7 give two groups, 7 and
 * 9.
 */
#include <algorithm>

#include "mapsdk/datastore/common/CatalogGroup.h"

namespace tesk::quellan::datastore {
namespace {

// The pointer lasts only until the vector grows, so it is looked up anew for each layer.
CatalogGroup* FindGroup(std::vector<CatalogGroup>& groups, CatalogHandle handle) {
  const auto found = std::find_if(groups.begin(), groups.end(),
                                  [handle](const CatalogGroup& group) { return group.catalog_handle == handle; });
  return found == groups.end() ? nullptr : &*found;
}

}  // namespace

std::vector<CatalogGroup> GroupLayersByCatalog(const ServerLoadRequest& request) {
  std::vector<CatalogGroup> groups;
  for (const auto& layer : request.layers) {
    CatalogGroup* group = FindGroup(groups, layer.catalog_handle);
    if (group == nullptr) {
      group = &groups.emplace_back();
      group->catalog_handle = layer.catalog_handle;
    }
    group->layers.push_back(RequestedLayer{layer.name, layer.type});
  }
  for (const auto& layer_groups : request.layer_groups) {
    // Names for a catalog without a requested layer are dropped; of repeated entries for one
    // catalog the last wins.
    if (CatalogGroup* group = FindGroup(groups, layer_groups.catalog_handle)) {
      group->layer_groups = layer_groups.names;
    }
  }
  return groups;
}

}  // namespace tesk::quellan::datastore
