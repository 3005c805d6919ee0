#pragma once

#include <cstdint>
#include <string>

namespace tesk::client {

/// The platform's resource name: "vkn", partition, service word, region and
/// account, then the service's own fields, joined by ':'. Parsing never
/// fails; whatever cannot be read stays empty, and callers test IsNull.
class VKN {
 public:
  enum class ServiceType : std::int32_t {
    kUnknown = 0,
    kData = 1,
    kSchema = 2,
    kPipeline = 3,
  };

  VKN() = default;
  explicit VKN(const std::string& input);

  static VKN FromString(const std::string& input) { return VKN(input); }

  /// Field by field for the name's service; never equal for kUnknown, not
  /// even to itself.
  bool operator==(const VKN& other) const;
  bool operator!=(const VKN& other) const { return !(*this == other); }

  /// True when the name cannot identify anything.
  bool IsNull() const;

  /// The full text form.
  std::string ToString() const;
  /// The catalog form of a data name, without its layer; empty (and a
  /// warning) for any other service.
  std::string ToCatalogVKNString() const;

  const std::string& GetPartition() const { return partition_; }
  ServiceType GetService() const { return service_; }
  const std::string& GetRegion() const { return region_; }
  const std::string& GetAccount() const { return account_; }
  const std::string& GetCatalogId() const { return catalog_id_; }
  const std::string& GetLayerId() const { return layer_id_; }
  const std::string& GetGroupId() const { return group_id_; }
  const std::string& GetSchemaName() const { return schema_name_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetPipelineId() const { return pipeline_id_; }

 private:
  std::string partition_;
  ServiceType service_ = ServiceType::kUnknown;
  std::string region_;
  std::string account_;
  std::string catalog_id_;
  std::string layer_id_;
  std::string group_id_;
  std::string schema_name_;
  std::string version_;
  std::string pipeline_id_;
};

}  // namespace tesk::client
