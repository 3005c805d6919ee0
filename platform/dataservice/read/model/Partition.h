/*
 * Holds one partition record as plain values that the JSON readers fill and the writers turn back
 * into text. Optional fields tell an absent member from a present one, while the id and the data
 * handle are plain strings, where absent and empty look the same.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tesk::dataservice::read::model {

/// The metadata of one partition: its id, the handle of its bytes at the blob
/// service, and the optional sizes, checksums and catalog version.
class Partition {
 public:
  const std::optional<std::string>& GetChecksum() const { return checksum_; }
  void SetChecksum(std::optional<std::string> value) { checksum_ = std::move(value); }

  const std::optional<std::int64_t>& GetCompressedDataSize() const { return compressed_data_size_; }
  void SetCompressedDataSize(std::optional<std::int64_t> value) { compressed_data_size_ = value; }

  const std::string& GetDataHandle() const { return data_handle_; }
  void SetDataHandle(std::string value) { data_handle_ = std::move(value); }

  const std::optional<std::int64_t>& GetDataSize() const { return data_size_; }
  void SetDataSize(std::optional<std::int64_t> value) { data_size_ = value; }

  const std::optional<std::string>& GetCrc() const { return crc_; }
  void SetCrc(std::optional<std::string> value) { crc_ = std::move(value); }

  const std::string& GetPartition() const { return partition_; }
  void SetPartition(std::string value) { partition_ = std::move(value); }

  const std::optional<std::int64_t>& GetVersion() const { return version_; }
  void SetVersion(std::optional<std::int64_t> value) { version_ = value; }

  // Compares all seven fields, so an unset checksum differs from one set to an empty string, and
  // an unset size differs from 0.
  friend bool operator==(const Partition&, const Partition&) = default;

 private:
  std::optional<std::string> checksum_;
  // When read from JSON, an integer above the signed 64-bit range is held here as a negative
  // number.
  std::optional<std::int64_t> compressed_data_size_;
  std::string data_handle_;
  std::optional<std::int64_t> data_size_;
  std::optional<std::string> crc_;
  std::string partition_;
  std::optional<std::int64_t> version_;
};

}  // namespace tesk::dataservice::read::model
