#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerPayloadData.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// The whole-tile steps of the bundle manager, run once a layer group's data
/// is in hand: decode the tile's layers into one QuellanTile (concurrent
/// decodes of the same layer of the same tile run once), or collect their
/// encoded payloads without copying a byte. They run on the caller's thread
/// and may block it while another thread decodes the same layer.

/// The key under which identical decodes merge: catalog handle, tile,
/// layer group and layer, each part length-prefixed so that names holding
/// the separator cannot make two different decodes share a key.
std::string MakeDecodeKey(CatalogHandle catalog_handle, const TileRequest& request, const std::string& layer_name);

/// Decodes one layer into `tile` through the manager's decode merger; true
/// when the decoder succeeded. A decode that throws answers false to every
/// caller of its key.
bool DecodeLayerMerged(BundleManager& manager, CatalogHandle catalog_handle, const TileRequest& request,
                       const std::string& layer_name, const std::uint8_t* data, std::int32_t size,
                       std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> configuration,
                       ::quellan::decoder::QuellanTile& tile);

/// The decoded tile of one layer group. Strikes from `not_found` every
/// requested name that the group lists at some level.
client::ApiResponse<::quellan::decoder::QuellanTile, Error> ExtractDecodedTile(
    BundleManager& manager, CatalogHandle catalog_handle, const TileRequest& request, const BundleManager::Data& data,
    std::set<std::string>& not_found);

/// The encoded payloads of one layer group; kIncompleteData when the group
/// does not know a reported layer.
client::ApiResponse<std::vector<LayerPayloadData>, Error> ExtractEncodedTile(BundleManager& manager,
                                                                             const TileRequest& request,
                                                                             const BundleManager::Data& data);

}  // namespace tesk::quellan::datastore
