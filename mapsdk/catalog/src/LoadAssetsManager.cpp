/*
 * Loads or prefetches named resources that lie inside the layers of map tiles. Requests are first
 * grouped into entries of one tile and one layer group, so that a bundle is read once for all its
 * resources. LoadAssets serves what it can from the assets cache, reads the bundle for the rest
 * and hands out the files; PrefetchAssets only has the tiles fetched. Each entry reports to a
 * shared collector under its own index, and when all have answered the merged lists of loaded and
 * failed ids go to the final callback.
 */
#include "mapsdk/catalog/LoadAssetsManager.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/decoder/FileLayerDecoder.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kLoadAssetsManagerLogTag[] = "LoadAssetsManager";

using AssetsResponse = LoadAssetsManager::AssetsResponse;
using Collector = LoadAssetsManager::Collector;
using IdList = std::vector<std::string>;

AssetsResponse Answer(IdList loaded, IdList failed) {
  AssetsResult result;
  result.loaded_resource_ids = std::move(loaded);
  result.failed_resource_ids = std::move(failed);
  return result;
}

// One entry's answer to the collector.
Collector::Response EntryAnswer(std::size_t index, IdList loaded, IdList failed) {
  MultiRequestResult<AssetsResult> results;
  AssetsResult& result = results[index];
  result.loaded_resource_ids = std::move(loaded);
  result.failed_resource_ids = std::move(failed);
  return results;
}

IdList AllIds(const std::vector<ResourceRequest>& resources) {
  IdList ids;
  ids.reserve(resources.size());
  for (const ResourceRequest& resource : resources) {
    ids.push_back(resource.resource_id);
  }
  return ids;
}

// The entries' lists joined by ascending index, after the invalid ids.
AssetsResult Merge(const IdList& invalid_ids, const MultiRequestResult<AssetsResult>& results) {
  std::vector<std::size_t> indexes;
  indexes.reserve(results.size());
  for (const auto& [index, result] : results) {
    indexes.push_back(index);
  }
  // The map's own iteration order is not relied on; sorting puts the entries back in the order in
  // which CategorizeResourceIds made them.
  std::sort(indexes.begin(), indexes.end());
  AssetsResult merged;
  merged.failed_resource_ids = invalid_ids;
  for (const std::size_t index : indexes) {
    const AssetsResult& result = results.at(index);
    merged.loaded_resource_ids.insert(merged.loaded_resource_ids.end(), result.loaded_resource_ids.begin(),
                                      result.loaded_resource_ids.end());
    merged.failed_resource_ids.insert(merged.failed_resource_ids.end(), result.failed_resource_ids.begin(),
                                      result.failed_resource_ids.end());
    merged.count += result.count;
  }
  return merged;
}

// The final answer: the entries by ascending index, so that answers never
// vary between runs; the invalid ids before every entry's failures. A
// cancelled call answers its cancellation.
std::shared_ptr<Collector> MakeCollector(std::size_t entries, IdList invalid_ids,
                                         LoadAssetsManager::FinalCallback final_callback) {
  auto merge = [invalid_ids = std::move(invalid_ids),
                final_callback = std::move(final_callback)](Collector::Response response) {
    if (!response.IsSuccessful()) {
      final_callback(AssetsResponse::FailedLike(response));
      return;
    }
    AssetsResult merged;
    try {
      merged = Merge(invalid_ids, response.GetResult());
    } catch (const std::bad_alloc&) {
      // Every entry has answered: the shortage is the call's answer.
      ::tesk::thread::NoteOutOfMemory();
      final_callback(MakeThrownResponse<AssetsResponse>("out of memory"));
      return;
    }
    // Called outside the try block on purpose: a bad_alloc thrown by the caller's own code would
    // otherwise be caught above and the callback called a second time.
    final_callback(std::move(merged));
  };
  return std::make_shared<Collector>(std::move(merge), entries, Collector::Rule::kAnySuccess,
                                     kLoadAssetsManagerLogTag);
}

// The token holds its own copy of the context, since the one in the calling loop goes out of scope
// with its iteration. The lambda is mutable because CancelOperation is called on that copy.
client::CancellationToken CancelToken(client::CancellationContext context) {
  return client::CancellationToken([context]() mutable { context.CancelOperation(); });
}

// The layers that a bundle read of the entry's resources must carry, each
// once, in order of first appearance.
std::vector<std::string> LayerNames(const std::vector<ResourceRequest>& resources) {
  std::vector<std::string> names;
  for (const ResourceRequest& resource : resources) {
    std::string name = LoadAssetsManager::LayerName(resource.layer);
    // Different layers can shorten to the same name: icons-1 and icons-2 both become icons, which
    // is then requested once.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// Hands each resource of the answer's layers to the caller; the ids that
// could not be served.
IdList ServeFromLayers(const EncodedTileData& tile, const std::vector<ResourceRequest>& resources,
                       const UlvoCatalog& catalog, const AssetsRequest& request, AssetsCache* assets_cache,
                       const LoadAssetsManager::ResourceCallback& resource_callback, IdList& loaded) {
  IdList failed;
  for (const ResourceRequest& resource : resources) {
    // Shortened in the same way as in LayerNames, so the lookup uses the name under which the
    // layer was requested.
    const std::string name = LoadAssetsManager::LayerName(resource.layer);
    const auto layer = std::find_if(tile.layers.begin(), tile.layers.end(),
                                    [&name](const LayerPayloadData& payload) { return payload.layer_name == name; });
    if (layer == tile.layers.end()) {
      TESK_LOG_DEBUG(kLoadAssetsManagerLogTag, "The %s layer is not present.", resource.layer.c_str());
      failed.push_back(resource.resource_id);
      continue;
    }
    const ::quellan::decoder::FileLayerDecoder decoder(layer->data, layer->size);
    if (!decoder.IsValid()) {
      TESK_LOG_WARNING(kLoadAssetsManagerLogTag, "Failed to decode layer: %s", resource.layer.c_str());
      failed.push_back(resource.resource_id);
      continue;
    }
    const std::string* file = decoder.GetFile(resource.file_name);
    if (file == nullptr) {
      TESK_LOG_WARNING(kLoadAssetsManagerLogTag, "Failed to get the file: %s", resource.file_name.c_str());
      failed.push_back(resource.resource_id);
      continue;
    }
    // The payload is a bare pointer and size into the decoded file, with no ownership. The decoder
    // lives for this iteration only, so the receiver should copy what it wants to keep.
    ResourcePayloadData payload;
    payload.resource_id = resource.resource_id;
    payload.data = reinterpret_cast<const std::uint8_t*>(file->data());
    payload.size = file->size();
    if (request.cache_loaded_assets && assets_cache != nullptr) {
      // The key takes the full layer name, not the shortened one, and has to be built from the
      // same parts as the lookup in LoadAssets, or stored assets would never be found again.
      assets_cache->Put(AssetsCache::CreateKey(catalog, resource.layer, resource.file_name, resource.resource_id),
                        payload);
    }
    resource_callback(payload);
    loaded.push_back(resource.resource_id);
  }
  return failed;
}

}  // namespace

// Cuts the name at its last dash: icons-2 gives icons, and a-b-2 gives a-b. A name without a dash
// is returned whole.
std::string LoadAssetsManager::LayerName(const std::string& layer) {
  const std::size_t dash = layer.rfind('-');
  return dash == std::string::npos ? layer : layer.substr(0, dash);
}

// Groups in two passes, first by tile and then by layer group within the tile. Requests (T1, G1),
// (T2, G1), (T1, G2), (T1, G1) give three entries: T1/G1 with two resources, T1/G2, then T2/G1.
// Ids that cannot be placed go to invalid_ids, so every requested id ends up either in an entry or
// there.
std::shared_ptr<LoadAssetsManager::TileResourcesList> LoadAssetsManager::CategorizeResourceIds(
    const Configuration& configuration, const std::vector<ResourceRequest>& resources, IdList& invalid_ids) {
  auto entries = std::make_shared<TileResourcesList>();
  // Without a configuration no layer can be matched to a group, so all ids are invalid and the
  // empty list makes the callers answer at once.
  if (!configuration) {
    TESK_LOG_DEBUG(kLoadAssetsManagerLogTag, "Valid catalog configuration required to categorize resource IDs");
    for (const ResourceRequest& resource : resources) {
      invalid_ids.push_back(resource.resource_id);
    }
    return entries;
  }
  // Tiles in order of first appearance, each with its resources in order.
  std::vector<std::pair<geo::TileKey, std::vector<const ResourceRequest*>>> tiles;
  for (const ResourceRequest& resource : resources) {
    if (resource.resource_id.empty()) {
      TESK_LOG_DEBUG(kLoadAssetsManagerLogTag, "Attempt to load invalid asset: \"%s\"", resource.resource_id.c_str());
      invalid_ids.push_back(resource.resource_id);
      continue;
    }
    auto tile = std::find_if(tiles.begin(), tiles.end(),
                             [&resource](const auto& entry) { return entry.first == resource.tile_key; });
    if (tile == tiles.end()) {
      tiles.emplace_back(resource.tile_key, std::vector<const ResourceRequest*>());
      tile = std::prev(tiles.end());
    }
    // Pointers into the caller's vector, which outlives this function; the resources are copied
    // only once, when they reach their entry.
    tile->second.push_back(&resource);
  }
  for (const auto& [tile_key, tile_resources] : tiles) {
    // Entries from this index on belong to the current tile. Searching from here lets the match
    // below compare the group name alone without picking up another tile's entry.
    const std::size_t first_of_tile = entries->size();
    for (const ResourceRequest* resource : tile_resources) {
      const std::optional<std::string> group = configuration->GetLayerGroupName(resource->layer);
      if (!group) {
        TESK_LOG_DEBUG(kLoadAssetsManagerLogTag, "Failed to get layer group for layer: %s", resource->layer.c_str());
        invalid_ids.push_back(resource->resource_id);
        continue;
      }
      auto entry = std::find_if(entries->begin() + static_cast<std::ptrdiff_t>(first_of_tile), entries->end(),
                                [&group](const TileResources& candidate) { return candidate.layer_group == *group; });
      if (entry == entries->end()) {
        entries->push_back({tile_key, *group, {}});
        // Fetched anew, because push_back may move the elements and leave the old iterator
        // invalid.
        entry = std::prev(entries->end());
      }
      entry->resources.push_back(*resource);
    }
  }
  return entries;
}

// Returns null when there is nothing to read, in which case the final callback has already run.
// Otherwise the returned collector carries the cancellation tokens of the bundle reads. The
// resource callback may run on this thread, for cached assets, before this method returns.
std::shared_ptr<Collector> LoadAssetsManager::LoadAssets(CatalogHandle catalog_handle,
                                                         NonOwningPtr<UlvoCatalog> catalog,
                                                         const Configuration& configuration,
                                                         const AssetsRequest& request,
                                                         const EncodedTileReader& read_encoded_tile,
                                                         AssetsCache* assets_cache, ResourceCallback resource_callback,
                                                         FinalCallback final_callback) {
  IdList invalid_ids;
  const std::shared_ptr<TileResourcesList> entries =
      CategorizeResourceIds(configuration, request.resources, invalid_ids);
  // The collector is made only for at least one entry, since it waits for that many answers. With
  // none, the invalid ids are the whole answer.
  if (entries->empty()) {
    final_callback(Answer({}, std::move(invalid_ids)));
    return nullptr;
  }
  auto collector = MakeCollector(entries->size(), std::move(invalid_ids), std::move(final_callback));
  for (std::size_t index = 0; index < entries->size(); ++index) {
    // A reference into the shared list, whose resources are moved out below and replaced by those
    // the cache did not have.
    TileResources& entry = (*entries)[index];
    // Served from the assets cache on this thread.
    auto loaded = std::make_shared<IdList>();
    std::vector<ResourceRequest> left;
    for (ResourceRequest& resource : entry.resources) {
      // The cache is consulted whenever there is one; cache_loaded_assets governs storing, not
      // looking up.
      const AssetsCache::Payload cached =
          assets_cache == nullptr
              ? nullptr
              : assets_cache->Get(
                    AssetsCache::CreateKey(*catalog, resource.layer, resource.file_name, resource.resource_id));
      if (!cached) {
        left.push_back(std::move(resource));
        continue;
      }
      // The payload points into the cached object, which the local variable cached holds during
      // the callback.
      ResourcePayloadData payload;
      payload.resource_id = cached->resource_id;
      payload.data = cached->data.data();
      payload.size = cached->data.size();
      resource_callback(payload);
      loaded->push_back(resource.resource_id);
    }
    // Has to happen before the read starts: the callback takes its resources from this entry, and
    // if they were still the full list, cached ones would be served twice or reported as failed.
    entry.resources = std::move(left);
    if (entry.resources.empty()) {
      // Everything came from the cache, so no bundle is read. The entry must still answer, because
      // the collector counts one answer for each index.
      collector->Add(index, EntryAnswer(index, std::move(*loaded), {}));
      continue;
    }

    client::CancellationContext context;
    TileRequest tile_request;
    tile_request.tile_key = entry.tile_key;
    tile_request.layer_group = entry.layer_group;
    tile_request.layers = LayerNames(entry.resources);
    // The caller's cache policy holds for the bundle too: a cache-only load
    // stays off the network.
    tile_request.fetch_option = request.fetch_option;
    // Sharing entries and loaded keeps both alive until the bundle arrives, after this method may
    // have returned. The catalog pointer does not own, so the catalog must outlive the read.
    auto on_encoded_tile = [assets_cache, loaded, entries, index, catalog, resource_callback, request,
                            collector](EncodedTileResponse response) {
      const std::vector<ResourceRequest>& resources = (*entries)[index].resources;
      IdList failed;
      if (!response.IsSuccessful()) {
        TESK_LOG_ERROR(kLoadAssetsManagerLogTag, "Failed to load encoded layers. Error: %s",
                       ErrorToString(response.GetError()).c_str());
        // Only the resources left for the bundle fail here; those already served from the cache
        // stay in loaded and are reported as such.
        failed = AllIds(resources);
      } else {
        failed = ServeFromLayers(response.GetResult(), resources, *catalog, request, assets_cache, resource_callback,
                                 *loaded);
      }
      collector->Add(index, EntryAnswer(index, std::move(*loaded), std::move(failed)));
    };
    read_encoded_tile(catalog_handle, tile_request, context, std::move(on_encoded_tile));
    collector->AddCancellationToken(CancelToken(context));
  }
  return collector;
}

// Fetches whole tiles of a layer group and delivers no resource data; the assets cache is not
// involved. Each entry takes two steps, the group's configuration and then the tile, and its ids
// succeed or fail together, since single files are not looked at.
std::shared_ptr<Collector> LoadAssetsManager::PrefetchAssets(NonOwningPtr<UlvoCatalog> catalog,
                                                             const Configuration& configuration,
                                                             const AssetsRequest& request,
                                                             FinalCallback final_callback) {
  IdList invalid_ids;
  const std::shared_ptr<TileResourcesList> entries =
      CategorizeResourceIds(configuration, request.resources, invalid_ids);
  if (entries->empty()) {
    final_callback(Answer({}, std::move(invalid_ids)));
    return nullptr;
  }
  auto collector = MakeCollector(entries->size(), std::move(invalid_ids), std::move(final_callback));
  for (std::size_t index = 0; index < entries->size(); ++index) {
    const TileResources& entry = (*entries)[index];
    client::CancellationContext context;
    // Tile, group and ids are captured as copies, because entries is not kept alive here. The same
    // context goes to both steps, so the one token given to the collector covers whichever is
    // running.
    auto on_configuration = [catalog, tile_key = entry.tile_key, layer_group = entry.layer_group, context, index,
                             ids = AllIds(entry.resources),
                             collector](UlvoCatalog::ConfigurationDataResponse response) {
      if (!response.IsSuccessful()) {
        TESK_LOG_WARNING(kLoadAssetsManagerLogTag, "Failed to get configuration for layer_group: %s; error: %s",
                         layer_group.c_str(), ErrorToString(response.GetError()).c_str());
        collector->Add(index, EntryAnswer(index, {}, ids));
        return;
      }
      PrefetchRequest prefetch;
      prefetch.tile_keys = {tile_key};
      prefetch.layer_group = layer_group;
      catalog->PrefetchTiles(
          prefetch, context,
          [index, ids, collector](read::PrefetchTilesResponse prefetched) {
            // One tile key was asked for, so the first result is the one that counts. A successful
            // response may still hold an empty list, a null item or a failed tile, and each of
            // these makes all ids of the entry fail.
            const bool done = prefetched.IsSuccessful() && !prefetched.GetResult().empty() &&
                              prefetched.GetResult().front() && prefetched.GetResult().front()->IsSuccessful();
            collector->Add(index, done ? EntryAnswer(index, ids, {}) : EntryAnswer(index, {}, ids));
          },
          nullptr);
    };
    catalog->GetLayerGroupConfiguration(entry.layer_group, request.fetch_option, context,
                                        std::move(on_configuration));
    collector->AddCancellationToken(CancelToken(context));
  }
  return collector;
}

}  // namespace tesk::quellan::datastore
