#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read::repository {

// Quad-tree indexes are requested and stored with this depth, each rooted
// this many levels above the tiles it covers.
inline constexpr std::int32_t kQuadTreeDepth = 4;

// The HTTP statuses the repositories tell apart.
inline constexpr std::int32_t kOk = 200;
inline constexpr std::int32_t kForbidden = 403;

// The partition fields that quad-tree requests ask for beyond the defaults.
// Never destroyed: a request may still be made while a shutdown runs at
// process exit, after the statics made later than its start are gone.
inline const std::vector<std::string>& QuadTreeFields() {
  static const std::vector<std::string>* const fields =
      new std::vector<std::string>{"checksum", "crc", "dataSize", "compressedDataSize"};
  return *fields;
}

// The end of a request's key that tells its billing tag and fetch option.
inline std::string FetchSuffix(const std::optional<std::string>& billing_tag, client::FetchOptions option) {
  return (billing_tag ? "$" + *billing_tag : std::string()) + "^" + std::to_string(static_cast<std::int32_t>(option));
}

// How log lines and errors name one quad-tree answer.
inline std::string QuadTreeAnswerName(const std::string& layer, const geo::TileKey& root,
                                      const std::optional<std::int64_t>& version, std::int32_t depth) {
  return "quad-tree answer of layer '" + layer + "', root " + root.ToTileId() + ", depth " + std::to_string(depth) +
         (version ? ", version " + std::to_string(*version) : std::string());
}

}  // namespace tesk::dataservice::read::repository
