#pragma once

#include <cstdint>
#include <string>

#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The keys of the request tags in a thread's log context, each spelled in
/// one place so every user writes the same text.

/// "api": the name of the operation.
const std::string& ApiTagKey();
/// "c_vkn": the catalog's resource name.
const std::string& CatalogVknTagKey();
/// "c_ver": the catalog's version.
const std::string& CatalogVersionTagKey();
/// "lg": the layer group.
const std::string& LayerGroupTagKey();
/// "tile": the tile id.
const std::string& TileTagKey();

/// The texts of tag values.
std::string ToLogArgument(const char* text);
std::string ToLogArgument(const std::string& text);
/// The catalog form of a resource name (VKN::ToCatalogVKNString).
std::string ToLogArgument(const client::VKN& vkn);
/// Decimal with its sign: a catalog version, -1 when there is none.
std::string ToLogArgument(std::int64_t number);
/// The tile id: the tile's quad key in decimal.
std::string ToLogArgument(const geo::TileKey& tile);

}  // namespace tesk::quellan::datastore
