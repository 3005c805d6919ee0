#include "mapsdk/catalog/PartitionRecord.h"

#include <limits>
#include <optional>
#include <utility>

#include "platform/core/utils/JsonWriter.h"

namespace tesk::quellan::datastore {
namespace {

// A size or version fits the record only as it is; a wrapped value would
// become another size that a patched bundle is then checked against.
bool FitsField(const std::optional<std::int64_t>& value) {
  return value && *value >= 0 && *value <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

PartitionRecord::PartitionRecord(dataservice::read::model::Partition&& partition) {
  partition_ = partition.GetPartition();
  data_handle_ = partition.GetDataHandle();
  partition.SetPartition({});
  partition.SetDataHandle({});
  if (partition.GetChecksum()) {
    checksum_ = *partition.GetChecksum();
    present_ |= kChecksum;
  }
  if (FitsField(partition.GetCompressedDataSize())) {
    compressed_data_size_ = static_cast<std::uint32_t>(*partition.GetCompressedDataSize());
    present_ |= kCompressedDataSize;
  }
  if (FitsField(partition.GetDataSize())) {
    data_size_ = static_cast<std::uint32_t>(*partition.GetDataSize());
    present_ |= kDataSize;
  }
  if (FitsField(partition.GetVersion())) {
    version_ = static_cast<std::uint32_t>(*partition.GetVersion());
    present_ |= kVersion;
  }
  const std::optional<std::string>& crc = partition.GetCrc();
  if (crc && crc->size() <= kMaxCrcLength) {
    crc->copy(crc_.data(), crc->size());
    crc_length_ = static_cast<std::uint8_t>(crc->size());
    present_ |= kCrc;
  }
}

std::shared_ptr<std::vector<std::uint8_t>> PartitionRecord::ToJson() const {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  const auto text = [&writer](const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartObject();
  if (Has(kChecksum)) {
    writer.Key("checksum");
    text(checksum_);
  }
  if (Has(kCompressedDataSize)) {
    writer.Key("compressedDataSize");
    writer.Uint(compressed_data_size_);
  }
  writer.Key("dataHandle");
  text(data_handle_);
  if (Has(kDataSize)) {
    writer.Key("dataSize");
    writer.Uint(data_size_);
  }
  if (Has(kCrc)) {
    writer.Key("crc");
    writer.String(crc_.data(), crc_length_);
  }
  writer.Key("partition");
  text(partition_);
  if (Has(kVersion)) {
    writer.Key("version");
    writer.Uint(version_);
  }
  writer.EndObject();
  const char* begin = buffer.GetString();
  return std::make_shared<std::vector<std::uint8_t>>(begin, begin + buffer.GetSize());
}

std::vector<PartitionRecord> ToPartitionRecords(std::vector<dataservice::read::model::Partition>&& partitions) {
  std::vector<PartitionRecord> records;
  records.reserve(partitions.size());
  for (auto& partition : partitions) {
    records.emplace_back(std::move(partition));
  }
  partitions.clear();
  return records;
}

}  // namespace tesk::quellan::datastore
