#pragma once

// What a tile load of the sample must answer: a tile is correct when every
// layer the builder wrote for it at the version asked decodes into that very
// message and no other layer carries data; it is missing when every layer
// answers an error and none carries data. Anything else (another version's
// data above all) is neither.
//
// Stateless; any thread.
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tools/samplecatalog/DecodedSampleLayer.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleLayers.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinestory {

namespace datastore = quellan::datastore;

class StoryOracle {
 public:
  using Message = google::protobuf::Message;
  using LayerAnswers = samplecatalog::SampleServerSession::LayerAnswers;

  /// "" when `answers` are the tile's layers of `group` at `version` as the
  /// builder wrote them for `region`, else what differs.
  static std::string Incorrect(const LayerAnswers& answers, std::uint64_t region,
                               const geo::TileKey& tile, const std::string& group, std::int64_t version) {
    const auto groups =
        samplecatalog::SampleLayers::Build(samplecatalog::SampleCatalog::RegionNetwork(region, version));
    const auto& written = groups.at(group).at(tile.ToQuadKey64());
    std::string problems;
    for (const std::string& name : samplecatalog::SampleLayers::LayerGroups().at(group)) {
      const auto answer = answers.find(name);
      const auto layer = written.find(name);
      if (answer == answers.end()) {
        problems += name + ": not answered; ";
        continue;
      }
      const auto message = DecodedMessage(answer->second);
      if (layer == written.end()) {
        if (message) {
          problems += name + ": data where the builder wrote none; ";
        }
      } else if (!answer->second.IsSuccessful()) {
        problems += name + ": " + datastore::ErrorToString(answer->second.GetError()) + "; ";
      } else if (!message) {
        problems += name + ": no decoded layer; ";
      } else if (!google::protobuf::util::MessageDifferencer::Equals(*message, *layer->second)) {
        problems += name + ": other content: " + message->ShortDebugString() + "; ";
      }
    }
    return problems;
  }

  /// Whether every layer of `group` answered an error without data.
  static bool Missing(const LayerAnswers& answers, const std::string& group) {
    for (const std::string& name : samplecatalog::SampleLayers::LayerGroups().at(group)) {
      const auto answer = answers.find(name);
      if (answer == answers.end() || answer->second.IsSuccessful() || DecodedMessage(answer->second)) {
        return false;
      }
    }
    return true;
  }

  /// The decoded message an answer carries, or null; the answer owns it.
  static const Message* DecodedMessage(const datastore::AbstractDataStoreServer::LayerResponse& response) {
    if (!response.IsSuccessful() || !response.GetResult().layer) {
      return nullptr;
    }
    return samplecatalog::DecodedSampleLayer(*response.GetResult().layer);
  }
};

}  // namespace tesk::offlinestory
