/*
 * Supplies the keys of the log tags and the text form of their values. Each key is a static string
 * built on first use, so its address stays the same and callers may keep a pointer to it.
 */
#include "mapsdk/datastore/common/RequestTags.h"

namespace tesk::quellan::datastore {

const std::string& ApiTagKey() {
  static const std::string kKey = "api";
  return kKey;
}

const std::string& CatalogVknTagKey() {
  static const std::string kKey = "c_vkn";
  return kKey;
}

const std::string& CatalogVersionTagKey() {
  static const std::string kKey = "c_ver";
  return kKey;
}

const std::string& LayerGroupTagKey() {
  static const std::string kKey = "lg";
  return kKey;
}

const std::string& TileTagKey() {
  static const std::string kKey = "tile";
  return kKey;
}

// Null becomes an empty string, since building a std::string from null is undefined behaviour.
std::string ToLogArgument(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string ToLogArgument(const std::string& text) { return text; }

std::string ToLogArgument(const client::VKN& vkn) { return vkn.ToCatalogVKNString(); }

std::string ToLogArgument(std::int64_t number) { return std::to_string(number); }

std::string ToLogArgument(const geo::TileKey& tile) { return tile.ToTileId(); }

}  // namespace tesk::quellan::datastore
