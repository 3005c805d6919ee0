#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapsdk/catalog/PartitionRecord.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::quellan::datastore {

class Catalog;

/// Checks a blob that a catalog layer client has just downloaded (and
/// stored) against the crc or checksum of its partition metadata, by the
/// rule patched bundles follow. A blob whose metadata gives neither value
/// passes. A blob that does not match is removed from `cache` at once, under
/// the data-handle key the layer client stored it with, so that no later
/// read finds it; the answer is then the mismatch error to fail the read with.
class DownloadedBlobCheck {
 public:
  DownloadedBlobCheck(const client::VKN& vkn, std::string layer, std::shared_ptr<cache::KeyValueCache> cache);

  /// The mismatch error, or nothing when the blob may be used.
  std::optional<client::ApiError> Check(const dataservice::read::model::Data& blob,
                                        const dataservice::read::model::Partition& metadata) const;

  /// A blob that `catalog` read online by the metadata of `partition` of
  /// `layer`: one that does not match that metadata, whose data handle the
  /// service answered 404 for, or whose download ran far past the size the
  /// metadata gives, takes the partition's cached metadata and blob out of
  /// the cache, so that the next read asks for both again. The read at hand
  /// fails (with the mismatch error, or its own error).
  static dataservice::read::DataResponse CheckPartitionBlob(Catalog& catalog, const std::string& layer,
                                                            const dataservice::read::model::Partition& partition,
                                                            dataservice::read::DataResponse response);

  /// Whether `error` is the service's 404 for a data handle it does not know
  /// (metadata read earlier named a blob that is gone).
  static bool IsUnknownDataHandle(const client::ApiError& error);

  /// Whether `error` ended a download that ran far past the size its
  /// metadata gives (the answer was stopped at its ceiling): the blob or the
  /// size may be the damaged one.
  static bool IsPastItsAnnouncedSize(const client::ApiError& error);

  /// Whether a download that failed with `error` rules out the metadata it
  /// was made by: an unknown data handle or a body past its announced size.
  static bool DisownsItsMetadata(const client::ApiError& error);

  /// The metadata of a partition record as the check reads it.
  static dataservice::read::model::Partition MetadataOf(const PartitionRecord& record);

 private:
  std::string vkn_;
  std::string layer_;
  std::shared_ptr<cache::KeyValueCache> cache_;
};

}  // namespace tesk::quellan::datastore
