/*
 * Adds request tags to the current log context for as long as the scope lives. The public forms of
 * the constructor turn their arguments into key and value pairs and delegate to the one that takes
 * Tags, which merges them into a copy of the current context and installs it. The setters go
 * through Set, which swaps in a further copy.
 */
#include "mapsdk/datastore/common/RequestTagScope.h"

#include <memory>

#include "mapsdk/datastore/common/RequestTags.h"

namespace tesk::quellan::datastore {

using logging::LogContext;

// Adds no tag but still installs a map of its own, which the setters need as their starting point.
RequestTagScope::RequestTagScope() : RequestTagScope(Tags{}) {}

// Tags hold the addresses of the keys, not copies. They stay valid because the key functions
// return static strings.
RequestTagScope::RequestTagScope(std::string api) : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)}}) {}

RequestTagScope::RequestTagScope(std::string api, const client::VKN& catalog, std::int64_t version)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)},
                           {&CatalogVknTagKey(), ToLogArgument(catalog)},
                           {&CatalogVersionTagKey(), ToLogArgument(version)}}) {}

RequestTagScope::RequestTagScope(std::string api, const client::VKN& catalog, std::string layer_group)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)},
                           {&CatalogVknTagKey(), ToLogArgument(catalog)},
                           {&LayerGroupTagKey(), std::move(layer_group)}}) {}

RequestTagScope::RequestTagScope(std::string api, std::string layer_group)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)}, {&LayerGroupTagKey(), std::move(layer_group)}}) {}

RequestTagScope::RequestTagScope(std::string api, std::string layer_group, const client::VKN& catalog,
                                 std::int64_t version)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)},
                           {&LayerGroupTagKey(), std::move(layer_group)},
                           {&CatalogVknTagKey(), ToLogArgument(catalog)},
                           {&CatalogVersionTagKey(), ToLogArgument(version)}}) {}

RequestTagScope::RequestTagScope(std::string api, const geo::TileKey& tile)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)}, {&TileTagKey(), ToLogArgument(tile)}}) {}

RequestTagScope::RequestTagScope(std::string api, const geo::TileKey& tile, std::string layer_group)
    : RequestTagScope(Tags{{&ApiTagKey(), std::move(api)},
                           {&TileTagKey(), ToLogArgument(tile)},
                           {&LayerGroupTagKey(), std::move(layer_group)}}) {}

// Sets no api tag, so one inherited from an enclosing scope remains visible.
RequestTagScope::RequestTagScope(const client::VKN& catalog, std::int64_t version)
    : RequestTagScope(
          Tags{{&CatalogVknTagKey(), ToLogArgument(catalog)}, {&CatalogVersionTagKey(), ToLogArgument(version)}}) {}

RequestTagScope::RequestTagScope(const client::VKN& catalog, std::int64_t version, std::string layer_group,
                                 const geo::TileKey& tile)
    : RequestTagScope(Tags{{&CatalogVknTagKey(), ToLogArgument(catalog)},
                           {&CatalogVersionTagKey(), ToLogArgument(version)},
                           {&LayerGroupTagKey(), std::move(layer_group)},
                           {&TileTagKey(), ToLogArgument(tile)}}) {}

RequestTagScope::RequestTagScope(Tags tags) {
  // The whole map is built before it is installed, so no installed map is
  // ever written.
  const LogContext::Ptr current = LogContext::GetCurrent();
  // Starting from a copy keeps the tags of enclosing scopes. With api=read and lg=roads outside, a
  // scope that sets lg=signs shows api=read and lg=signs.
  auto map = current ? std::make_shared<LogContext::Map>(*current) : std::make_shared<LogContext::Map>();
  for (auto& [key, value] : tags) {
    (*map)[*key] = std::move(value);
  }
  context_ = std::move(map);
  guard_.emplace(context_);
}

// Destroying the guard brings back the context that was current before this scope, so nested
// scopes should end in the reverse order of their creation.
RequestTagScope::~RequestTagScope() = default;

void RequestTagScope::SetApi(std::string api) { Set(ApiTagKey(), std::move(api)); }

void RequestTagScope::SetCatalogVkn(const client::VKN& catalog) { Set(CatalogVknTagKey(), ToLogArgument(catalog)); }

// Uses the text as it stands, under the same key as the overload above, so the later call of the
// two wins.
void RequestTagScope::SetCatalogVkn(std::string catalog_text) { Set(CatalogVknTagKey(), std::move(catalog_text)); }

void RequestTagScope::SetCatalogVersion(std::int64_t version) {
  Set(CatalogVersionTagKey(), ToLogArgument(version));
}

void RequestTagScope::SetLayerGroup(std::string layer_group) { Set(LayerGroupTagKey(), std::move(layer_group)); }

void RequestTagScope::SetTile(const geo::TileKey& tile) { Set(TileTagKey(), ToLogArgument(tile)); }

// Adds the tag or overwrites its old value: after two SetTile calls only the second tile is left.
// Other tags of the scope stay.
void RequestTagScope::Set(const std::string& key, std::string value) {
  // Copies this scope's own map, not the current one. Called while an inner scope is alive, it
  // would drop that scope's tags from the current context.
  auto next = std::make_shared<LogContext::Map>(*context_);
  (*next)[key] = std::move(value);
  // Back to the context this scope replaced, then the new copy on top of it:
  // tasks queued under the old copy keep reading it unchanged.
  guard_.reset();
  context_ = std::move(next);
  guard_.emplace(context_);
}

}  // namespace tesk::quellan::datastore
