#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataservice/read/model/Partition.h"

namespace tesk::quellan::datastore {

/// The compact partition metadata that a map catalog keeps for bundles and
/// bundle patches: id, data handle and the optional checksum, crc, sizes and
/// version, each with a presence bit. The patch step takes a patched bundle's
/// expected size, crc and checksum from it, and the bundle-as-partition
/// prefetch stores its JSON text as the partition's cached metadata.
///
/// Bounds: the numbers are 32 bits wide; a source value outside 0 to
/// 4,294,967,295 leaves its field absent rather than wrapping into another
/// size. A crc of up to 8 characters is kept whole; a longer one leaves the
/// crc absent rather than cutting it. A plain value.
class PartitionRecord {
 public:
  static constexpr std::uint8_t kChecksum = 0x01;
  static constexpr std::uint8_t kCrc = 0x02;
  static constexpr std::uint8_t kCompressedDataSize = 0x04;
  static constexpr std::uint8_t kDataSize = 0x08;
  static constexpr std::uint8_t kVersion = 0x10;
  static constexpr std::size_t kMaxCrcLength = 8;

  PartitionRecord() = default;
  /// Moves the strings out of `partition`.
  explicit PartitionRecord(dataservice::read::model::Partition&& partition);

  /// The platform's partition JSON: "checksum", "compressedDataSize",
  /// "dataHandle", "dataSize", "crc", "partition", "version" in that order,
  /// optional members only when present, no white space. Strings keep any
  /// byte; quotes, backslashes and control bytes are escaped.
  std::shared_ptr<std::vector<std::uint8_t>> ToJson() const;

  bool Has(std::uint8_t bit) const { return (present_ & bit) != 0; }

  const std::string& GetPartition() const { return partition_; }
  const std::string& GetDataHandle() const { return data_handle_; }
  const std::string& GetChecksum() const { return checksum_; }
  std::uint32_t GetCompressedDataSize() const { return compressed_data_size_; }
  std::uint32_t GetDataSize() const { return data_size_; }
  std::uint32_t GetVersion() const { return version_; }
  /// The stored crc characters (empty when absent).
  std::string GetCrc() const { return std::string(crc_.data(), crc_length_); }

 private:
  std::string partition_;
  std::string data_handle_;
  std::string checksum_;
  std::uint32_t compressed_data_size_ = 0;
  std::uint32_t data_size_ = 0;
  std::uint32_t version_ = 0;
  std::array<char, kMaxCrcLength> crc_{};
  std::uint8_t crc_length_ = 0;
  std::uint8_t present_ = 0;
};

/// One record per partition, in order; the partitions are consumed.
std::vector<PartitionRecord> ToPartitionRecords(std::vector<dataservice::read::model::Partition>&& partitions);

}  // namespace tesk::quellan::datastore
