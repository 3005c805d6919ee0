#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/decoder/LayerVariant.h"

namespace tesk::offlinecrash::crash_test {

/// What the sample builder wrote, as the crash suite's content oracle: the
/// layers of every sample tile of every layer group at 179 and at 180.
/// Built once, read-only afterwards; any thread.
class SampleOracle {
 public:
  /// Layer name to message; a layer without elements is absent.
  using TileLayers = std::map<std::string, std::shared_ptr<const google::protobuf::Message>>;

  static const SampleOracle& Get();

  /// The layer groups with their layer names, in load order.
  const std::map<std::string, std::vector<std::string>>& Groups() const;
  /// Every tile of the sample (its quad key), ascending.
  const std::vector<std::uint64_t>& Tiles() const { return tiles_; }
  /// The layers of a tile of a group at a version; empty for tiles the
  /// builder wrote nothing for.
  const TileLayers& Layers(std::int64_t version, const std::string& group, std::uint64_t tile) const;

  /// The message that a decoded layer holds, or null for an encoded one.
  static const google::protobuf::Message* DecodedMessage(const ::quellan::decoder::LayerVariant& layer);

 private:
  SampleOracle();

  std::map<std::int64_t, std::map<std::string, std::map<std::uint64_t, TileLayers>>> layers_;
  std::vector<std::uint64_t> tiles_;
};

}  // namespace tesk::offlinecrash::crash_test
