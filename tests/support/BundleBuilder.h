#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tesk::test {

/// Builds bundle bytes for tests, benchmarks and fuzz seeds straight from
/// the bundle layout: little-endian flags word, range count, start ids,
/// lengths (when on), layer-set offsets, an optional bundle-data section,
/// then each range's length-prefixed layer set.
class BundleBuilder {
 public:
  /// Ranges carry per-range lengths (flag bit 0).
  BundleBuilder& WithLengths(bool on = true);
  /// A serialized BundleData, written after the header with flag bit 1 set.
  BundleBuilder& WithBundleData(std::string bundle_data);
  /// An empty bundle-data section (the single byte 0) with flag bit 1
  /// clear: what the bundle patcher writes for a bundle without political
  /// views. WithBundleData takes precedence.
  BundleBuilder& WithEmptyBundleDataSection(bool on = true);
  /// A range whose layer set is `layer_set`, written behind its varint size.
  BundleBuilder& AddRange(std::uint32_t start_id, std::string layer_set, std::uint32_t length = 1);
  /// A range whose layer set bytes are written as given, size prefix
  /// included (or not), for malformed layer sets.
  BundleBuilder& AddRawRange(std::uint32_t start_id, std::string raw, std::uint32_t length = 1);
  /// A range whose layer-set offset is `offset` itself; nothing is written.
  BundleBuilder& AddRangeAtOffset(std::uint32_t start_id, std::uint32_t offset, std::uint32_t length = 1);

  std::vector<std::uint8_t> Build() const;

  /// A serialized LayerSet holding `payloads` by layer bitset index, the
  /// mask in fields 1 to 8 and the field-9 run, written by protobuf.
  static std::string LayerSet(const std::map<std::uint32_t, std::string>& payloads);
  /// A serialized BundleData of (view, original, mapped) entries.
  struct PoliticalViewEntry {
    std::string view;
    std::uint32_t original;
    std::uint32_t mapped;
  };
  static std::string BundleData(const std::vector<PoliticalViewEntry>& entries);
  /// The protobuf varint of `value`.
  static std::string Varint(std::uint64_t value);

 private:
  struct Range {
    std::uint32_t start_id;
    std::uint32_t length;
    std::string bytes;
    bool fixed_offset;
    std::uint32_t offset;
  };
  bool lengths_ = false;
  bool has_bundle_data_ = false;
  bool empty_section_ = false;
  std::string bundle_data_;
  std::vector<Range> ranges_;
};

}  // namespace tesk::test
