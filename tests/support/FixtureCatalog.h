#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/geo/TileKey.h"
#include "tests/support/LoopbackDataService.h"

namespace tesk::test {

/// One map catalog published on a loopback data service, built in code:
/// its configuration partitions (layer groups, layer descriptors), one
/// bundle index per layer group and bundles of layer payloads. For the
/// tests of the bundle manager and of what is built on it.
///
/// Not thread-safe while publishing; the service serves what was published.
class FixtureCatalog {
 public:
  /// One layer of a layer group: its key ("<name>-<level>"), its bitset
  /// index and the message type of its dynamic form.
  struct Layer {
    std::string key;
    std::uint32_t bitset_index = 0;
    std::string message_name;
  };
  using Groups = std::map<std::string, std::vector<Layer>>;

  /// The message type that the published descriptors declare, with one
  /// optional int32 field "value" (number 1).
  static constexpr char kAttributeMessage[] = "ulvo.Attribute";

  explicit FixtureCatalog(LoopbackDataService& service) : service_(service) {}

  /// Publishes the layer groups and the descriptors of kAttributeMessage.
  void PublishConfiguration(const Groups& groups);
  /// Publishes the bundle index of `group` with the given root tile ids.
  void PublishIndex(const std::string& group, const std::vector<std::uint64_t>& roots);
  /// Publishes `bytes` as the bundle of `root` in `group`: its partition
  /// (the root's tile id) and a quad tree at the root answering it.
  void PublishBundle(const std::string& group, const geo::TileKey& root, const std::vector<std::uint8_t>& bytes);

  /// The serialized configuration record that carries only the descriptors
  /// of kAttributeMessage, as PublishConfiguration publishes them.
  static std::string AttributeDescriptorsRecord();

  /// A bundle whose root tile holds `payloads` by bitset index.
  static std::vector<std::uint8_t> RootBundle(const std::map<std::uint32_t, std::string>& payloads);

 private:
  void Publish(const std::string& layer, const std::string& partition, const std::string& handle,
               const std::string& bytes);

  LoopbackDataService& service_;
};

}  // namespace tesk::test
