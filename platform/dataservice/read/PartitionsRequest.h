#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/client/FetchOptions.h"

namespace tesk::dataservice::read {

/// Asks for the metadata of given partitions of a layer, or of all of them
/// when no id is named, with extra metadata fields.
class PartitionsRequest {
 public:
  using PartitionIds = std::vector<std::string>;
  using AdditionalFields = std::vector<std::string>;

  const PartitionIds& GetPartitionIds() const { return partition_ids_; }
  PartitionsRequest& WithPartitionIds(PartitionIds value) {
    partition_ids_ = std::move(value);
    return *this;
  }

  const AdditionalFields& GetAdditionalFields() const { return additional_fields_; }
  PartitionsRequest& WithAdditionalFields(AdditionalFields value) {
    additional_fields_ = std::move(value);
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  PartitionsRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  client::FetchOptions GetFetchOption() const { return fetch_option_; }
  PartitionsRequest& WithFetchOption(client::FetchOptions value) {
    fetch_option_ = value;
    return *this;
  }

 private:
  PartitionIds partition_ids_;
  AdditionalFields additional_fields_;
  std::optional<std::string> billing_tag_;
  client::FetchOptions fetch_option_ = client::OnlineIfNotFound;
};

}  // namespace tesk::dataservice::read
