#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/catalog/LayerGroupsResolution.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/CatalogLoadRequest.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/RequestedLayer.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// The list steps and per-layer answer builders of the bundle manager's
/// loads: which layers a request puts into a layer group, which layers a
/// group holds at a level, and one error answer per layer. Stateless; only
/// GetLayersByLevel logs (tag "BundleManager"). Callbacks run on the
/// caller's thread, one after another.
using LayerAnswer = client::ApiResponse<LayerLoadResult, Error, LayerLoadPayload>;
using LayerAnswerCallback = std::function<void(LayerAnswer)>;

/// The names of the group's layers at `level`; kInvalidData without a
/// configuration. An empty list is a success (with a warning).
client::ApiResponse<std::vector<std::string>, Error> GetLayersByLevel(
    const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration, std::uint32_t level);

/// The names of the request's entries of `type`, in request order.
std::vector<std::string> GetLayerNamesOfType(const CatalogLoadRequest& request, ServerLoadRequest::LayerDataType type);

/// The layer groups of the pairs, sorted by byte order, each once.
std::vector<std::string> DistinctLayerGroups(const std::vector<LayerGroupPair>& pairs);

/// The request entries that `layer_group` serves, in pair order. The n-th
/// pair naming a layer takes the n-th request entry of that name, so a
/// layer requested in two forms is answered in both.
std::vector<RequestedLayer> LayersOfLayerGroup(const std::vector<RequestedLayer>& entries,
                                               const std::vector<LayerGroupPair>& pairs,
                                               const std::string& layer_group);

LayerLoadPayload MakeLayerResultTemplate(CatalogHandle catalog_handle, LayerLoadPayload::Source source);
LayerLoadPayload MakeLayerGroupResultTemplate(CatalogHandle catalog_handle, const std::string& layer_group);
LayerLoadPayload WithLayerName(const LayerLoadPayload& payload_template, const std::string& layer_name);

/// One error answer per entry (or name), in list order; `reason` is the
/// answers' reason (ApiResponse::GetReason), none when empty.
void ReportLayerErrors(Error error, const LayerLoadPayload& payload_template, const LayerAnswerCallback& on_layer,
                       const std::vector<RequestedLayer>& entries, const std::string& reason = std::string());
void ReportNameErrors(Error error, const LayerLoadPayload& payload_template, const LayerAnswerCallback& on_layer,
                      const std::vector<std::string>& names);

/// The names joined by ", ".
std::string JoinLayerNames(const std::set<std::string>& names);

}  // namespace tesk::quellan::datastore
