/*
 * Supplies the small list and payload helpers of a layer load. One part picks names, groups and
 * request entries out of a request and the catalog's (layer, group) pairs; the other stamps
 * answers from a payload template and passes them to the layer callback on the calling thread. The
 * helpers keep no state between calls. Request order and repeated names survive, except in the
 * sorted, distinct group list and the joined set of names.
 */
#include "mapsdk/datastore/server/LayerLists.h"

#include <algorithm>
#include <map>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {
constexpr char kLayerListsLogTag[] = "BundleManager";
}  // namespace

// A null configuration is an error, but a level without layers is still a success with an empty
// list, and only the log tells of it.
client::ApiResponse<std::vector<std::string>, Error> GetLayersByLevel(
    const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration, std::uint32_t level) {
  if (!configuration) {
    TESK_LOG_WARNING(kLayerListsLogTag, "GetLayersByLevel: invalid input");
    return Error::kInvalidData;
  }
  std::vector<std::string> names = configuration->GetLayers(level);
  if (names.empty()) {
    TESK_LOG_WARNING(kLayerListsLogTag, "GetLayersByLevel: Get layer names failed, level=%u", level);
  }
  return names;
}

std::vector<std::string> GetLayerNamesOfType(const CatalogLoadRequest& request,
                                             ServerLoadRequest::LayerDataType type) {
  std::vector<std::string> names;
  for (const RequestedLayer& entry : request.layers) {
    if (entry.type == type) {
      names.push_back(entry.name);
    }
  }
  return names;
}

// std::unique drops only neighbouring repeats, hence the sort before it: roads, areas, roads
// becomes areas, roads.
std::vector<std::string> DistinctLayerGroups(const std::vector<LayerGroupPair>& pairs) {
  std::vector<std::string> groups;
  groups.reserve(pairs.size());
  for (const LayerGroupPair& pair : pairs) {
    groups.push_back(pair.layer_group);
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

std::vector<RequestedLayer> LayersOfLayerGroup(const std::vector<RequestedLayer>& entries,
                                               const std::vector<LayerGroupPair>& pairs,
                                               const std::string& layer_group) {
  // The catalog assigns a layer named n times n times, in request order; the
  // k-th assignment of a name belongs to the k-th request entry of it.
  std::map<std::string, std::size_t> taken;
  std::vector<RequestedLayer> layers;
  for (const LayerGroupPair& pair : pairs) {
    std::size_t& seen = taken[pair.layer];
    // The count goes up before the group check, so that assignments to other groups use up their
    // entries too. With entries A(decoded), A(encoded) and pairs A-g1, A-g2, asking for g2 skips
    // one A and yields A(encoded).
    std::size_t skip = seen++;
    if (pair.layer_group != layer_group) {
      continue;
    }
    for (const RequestedLayer& entry : entries) {
      if (entry.name != pair.layer) {
        continue;
      }
      if (skip == 0) {
        layers.push_back(entry);
        break;
      }
      --skip;
    }
  }
  return layers;
}

LayerLoadPayload MakeLayerResultTemplate(CatalogHandle catalog_handle, LayerLoadPayload::Source source) {
  LayerLoadPayload payload;
  payload.catalog_handle = catalog_handle;
  payload.source = source;
  return payload;
}

// Names no source, which stays at the payload's default.
LayerLoadPayload MakeLayerGroupResultTemplate(CatalogHandle catalog_handle, const std::string& layer_group) {
  LayerLoadPayload payload;
  payload.catalog_handle = catalog_handle;
  payload.layer_group = layer_group;
  return payload;
}

LayerLoadPayload WithLayerName(const LayerLoadPayload& payload_template, const std::string& layer_name) {
  LayerLoadPayload payload = payload_template;
  payload.layer_name = layer_name;
  return payload;
}

void ReportLayerErrors(Error error, const LayerLoadPayload& payload_template, const LayerAnswerCallback& on_layer,
                       const std::vector<RequestedLayer>& entries, const std::string& reason) {
  // A name requested twice is answered twice, once for each entry.
  for (const RequestedLayer& entry : entries) {
    on_layer(LayerAnswer(error, reason, WithLayerName(payload_template, entry.name)));
  }
}

void ReportNameErrors(Error error, const LayerLoadPayload& payload_template, const LayerAnswerCallback& on_layer,
                      const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    on_layer(LayerAnswer(error, WithLayerName(payload_template, name)));
  }
}

std::string JoinLayerNames(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += name;
    text += ", ";
  }
  // Each name brought a two-character separator, so the last one is cut: "A, B, " becomes "A, B".
  // An empty set skips this, as the size would wrap below zero.
  if (!text.empty()) {
    text.resize(text.size() - 2);
  }
  return text;
}

}  // namespace tesk::quellan::datastore
