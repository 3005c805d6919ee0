/*
 * Takes a downloaded bundle apart into the layers of one tile, either decoded into a tile object
 * or as encoded payloads. Both ways check the download first, then let the bundle reader call back
 * for the requested layers. Decoding goes through the manager's decode merger, so that concurrent
 * requests for the same layer share one decode, while the layers of a tile share its arena and
 * decode budget. A layer that fails to decode leaves the decoded tile usable, whereas a layer
 * missing from the configuration makes the encoded answer incomplete.
 */
#include "mapsdk/datastore/server/TileExtraction.h"

#include <exception>
#include <set>
#include <utility>

#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/decoder/ParsedLayerName.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

namespace decoder = ::quellan::decoder;
using LayerConfigurationPtr = std::shared_ptr<const decoder::configuration::LayerConfiguration>;
constexpr char kTileExtractionLogTag[] = "BundleManager";

// The length in front keeps parts apart even when a name holds the separators: "a::b" is written
// as "4:a::b".
void AppendKeyPart(std::string& key, const std::string& part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

std::shared_ptr<const std::vector<std::uint8_t>> BundleBytes(const BundleManager::Data& data) {
  return data.bundle.GetResult().GetData();
}

}  // namespace

// Handle 7, quad key 1, group "roads" and layer "A" give "7::1@5:roads::1:A". The request's list
// of layers stays out of the key, so requests with different lists still share the layers they
// have in common.
std::string MakeDecodeKey(CatalogHandle catalog_handle, const TileRequest& request, const std::string& layer_name) {
  std::string key = std::to_string(catalog_handle);
  key += "::";
  key += std::to_string(request.tile_key.ToQuadKey64());
  key += '@';
  AppendKeyPart(key, request.layer_group);
  key += "::";
  AppendKeyPart(key, layer_name);
  return key;
}

// Returns whether the decode succeeded, and adds the layer to the tile. The work runs in one
// caller of a key; the others wait and receive its result, so whatever a waiter needs must be in
// the returned pair.
bool DecodeLayerMerged(BundleManager& manager, CatalogHandle catalog_handle, const TileRequest& request,
                       const std::string& layer_name, const std::uint8_t* data, std::int32_t size,
                       LayerConfigurationPtr configuration, decoder::QuellanTile& tile) {
  // Created with the first layer and kept for the later ones, so that the whole tile draws on one
  // budget.
  if (!tile.decode_budget) {
    tile.decode_budget = std::make_shared<mervane::DecodeBudget>();
  }
  auto work = [&]() -> std::pair<decoder::QuellanTile, bool> {
    decoder::QuellanTile decoded;
    decoded.arena = tile.arena;
    // The layer draws on what the tile has left and hands what it spent back,
    // failed or not: what it built lives on the tile's arena either way. The
    // answer keeps the layer's own budget, so that a waiter's tile is charged
    // with this layer alone.
    decoded.decode_budget = std::make_shared<mervane::DecodeBudget>(tile.decode_budget->Share());
    decoded.layer_group_configuration = tile.layer_group_configuration;
    decoded.layer_descriptors = tile.layer_descriptors;
    // Has to run on each way out of the decode, or the tile's next layers could spend the same
    // share again.
    const auto hand_back = [&] { tile.decode_budget->TakeBack(*decoded.decode_budget); };
    bool success = false;
    try {
      success = manager.GetDecoder().Decode(layer_name, data, size, configuration, decoded);
    } catch (const std::exception& error) {
      // Waiters of this key share the answer; a throwing decode must still
      // release them, so it answers a failed decode.
      thread::HandlingOutOfMemory();  // the process then says it ran out
      TESK_LOG_ERROR(kTileExtractionLogTag, "Decoding threw, layer_name=%s, what=%s", layer_name.c_str(), error.what());
      hand_back();
      return {decoder::QuellanTile{}, false};
    } catch (...) {
      thread::HandlingOutOfMemory();
      TESK_LOG_ERROR(kTileExtractionLogTag, "Decoding threw, layer_name=%s", layer_name.c_str());
      hand_back();
      return {decoder::QuellanTile{}, false};
    }
    hand_back();
    // The copy merged into this tile carries the tile's own budget, where hand_back has already
    // settled the layer's spending. The returned tile keeps the separate one for the waiters.
    decoder::QuellanTile spent = decoded;
    spent.decode_budget = tile.decode_budget;
    tile.MergeMissingLayers(spent);
    // The next layer of this tile starts with the arena this decode ended with.
    tile.arena = decoded.arena;
    return {decoded, success};
  };
  std::pair<decoder::QuellanTile, bool> result =
      manager.GetDecodeMerger().Run(MakeDecodeKey(catalog_handle, request, layer_name), work);
  // A waiter never ran the work, so its tile may still lack an arena; it then takes the one the
  // shared layer was built on. After a throwing decode the result has none, and the tile stays
  // without.
  if (!tile.arena) {
    tile.arena = result.first.arena;
  }
  tile.MergeMissingLayers(result.first);
  return result.second;
}

// Names the configuration knows at some level are erased from not_found and none are added, so one
// set can be passed through several calls to find the names that no configuration has.
client::ApiResponse<decoder::QuellanTile, Error> ExtractDecodedTile(BundleManager& manager,
                                                                    CatalogHandle catalog_handle,
                                                                    const TileRequest& request,
                                                                    const BundleManager::Data& data,
                                                                    std::set<std::string>& not_found) {
  if (!data.bundle.IsSuccessful()) {
    return DownloadError(data.bundle.GetError());
  }
  decoder::QuellanTile tile;
  tile.layer_group_configuration = data.layer_group_configuration;
  // An invalid key is answered with success and a tile without layers; not_found is left as it
  // was.
  if (!request.tile_key.IsValid()) {
    return tile;
  }
  tile.layer_descriptors = data.layer_descriptors;
  if (data.layer_group_configuration) {
    data.layer_group_configuration->IterateLayers(
        [&not_found](const std::string& key, const decoder::configuration::LayerConfiguration&) {
          // Keys are "name-level"; names may hold "-" themselves.
          decoder::ParsedLayerName parsed = decoder::ParseLayerName(key);
          // A key from which no name can be parsed counts as the name itself.
          not_found.erase(parsed.name.empty() ? key : parsed.name);
        });
  }
  const std::string request_text = TileRequestToString(request);
  decoder::Bundle bundle(data.bundle.GetResult().GetTile(), BundleBytes(data), data.layer_group_configuration,
                         manager.GetPoliticalView());
  const bool readable = bundle.ExtractTile(
      request.tile_key, request.layers,
      [&](const std::string& name, LayerConfigurationPtr configuration, const std::uint8_t* payload,
          std::int32_t size) {
        if (!configuration) {
          TESK_LOG_WARNING(kTileExtractionLogTag,
                           "GetDecodedTile issue, layer not found, layer_name=%s, catalog=%zu, request=%s",
                           name.c_str(), static_cast<std::size_t>(catalog_handle), request_text.c_str());
        }
        // A failed layer is logged and the others go on, so a successful answer may lack layers
        // that were requested.
        if (!DecodeLayerMerged(manager, catalog_handle, request, name, payload, size, configuration, tile)) {
          TESK_LOG_WARNING(kTileExtractionLogTag, "Failed to decode %s", name.c_str());
        }
      });
  if (!readable) {
    TESK_LOG_WARNING(kTileExtractionLogTag, "Failed to extract a tile, request=%s", request_text.c_str());
    return Error::kInvalidData;
  }
  return tile;
}

client::ApiResponse<std::vector<LayerPayloadData>, Error> ExtractEncodedTile(BundleManager& manager,
                                                                             const TileRequest& request,
                                                                             const BundleManager::Data& data) {
  if (!data.bundle.IsSuccessful()) {
    return DownloadError(data.bundle.GetError());
  }
  std::vector<LayerPayloadData> layers;
  bool complete = true;
  // Holds the names the reader called back for, with or without a payload, for the check after the
  // extraction.
  std::set<std::string> reported;
  const std::string request_text = TileRequestToString(request);
  const auto layer_not_found = [&](const std::string& name) {
    TESK_LOG_WARNING(kTileExtractionLogTag, "GetEncodedTile issue, layer not found, layer_name=%s, request=%s",
                     name.c_str(), request_text.c_str());
    // Only notes the gap, so that each missing name gets its log line before the answer fails.
    complete = false;
  };
  decoder::Bundle bundle(data.bundle.GetResult().GetTile(), BundleBytes(data), data.layer_group_configuration,
                         manager.GetPoliticalView());
  const bool readable = bundle.ExtractTile(
      request.tile_key, request.layers,
      [&](const std::string& name, LayerConfigurationPtr configuration, const std::uint8_t* payload,
          std::int32_t size) {
        reported.insert(name);
        if (!configuration) {
          layer_not_found(name);
        }
        // An empty payload adds no entry, but its name counts as reported, so the answer can still
        // be complete.
        if (size > 0) {
          layers.push_back(LayerPayloadData{payload, size, name, configuration});
        }
      });
  if (!readable) {
    TESK_LOG_WARNING(kTileExtractionLogTag, "Failed to extract a tile, request=%s", request_text.c_str());
    return Error::kInvalidData;
  }
  // The reader reports an unknown name only for a tile the bundle lacks; for
  // a tile it holds, the name is left out of the layer mask without a word.
  // Such a name would otherwise give a partial list answered as complete.
  for (const std::string& name : request.layers) {
    // The lookup is by name and the tile's level: a layer configured only at level 1 is missing
    // for a level 0 tile. A configured layer that merely has no data in this tile is not.
    if (reported.count(name) == 0 &&
        !data.layer_group_configuration->GetLayerConfiguration(name,
                                                               static_cast<std::uint32_t>(request.tile_key.Level()))) {
      layer_not_found(name);
    }
  }
  if (!complete) {
    return Error::kIncompleteData;
  }
  return layers;
}

}  // namespace tesk::quellan::datastore
