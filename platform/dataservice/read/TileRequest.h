/*
 * Carries the parameters of a tile read as a plain value whose With setters change the object in
 * place and return it, so calls chain on one instance.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::dataservice::read {

/// Asks for the partition or the data of one tile of a layer.
class TileRequest {
 public:
  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  // Passing std::nullopt clears a tag set earlier; a temporary string is moved in, not copied.
  TileRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  const geo::TileKey& GetTileKey() const { return tile_key_; }
  TileRequest& WithTileKey(geo::TileKey value) {
    tile_key_ = value;
    return *this;
  }

  client::FetchOptions GetFetchOption() const { return fetch_option_; }
  TileRequest& WithFetchOption(client::FetchOptions value) {
    fetch_option_ = value;
    return *this;
  }

  std::uint32_t GetPriority() const { return priority_; }
  TileRequest& WithPriority(std::uint32_t value) {
    priority_ = value;
    return *this;
  }

 private:
  std::optional<std::string> billing_tag_;
  geo::TileKey tile_key_;
  // A request that names no fetch option reads with OnlineIfNotFound.
  client::FetchOptions fetch_option_ = client::OnlineIfNotFound;
  // Starts at the scheduler's own default, so callers set it only to deviate.
  std::uint32_t priority_ = thread::TaskScheduler::kDefaultPriority;
};

}  // namespace tesk::dataservice::read
