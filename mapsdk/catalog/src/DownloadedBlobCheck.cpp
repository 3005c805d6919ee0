/*
 * Compares a downloaded blob with its partition metadata and drops cached entries that the
 * comparison or the service's error proves wrong. Check does the comparison and can delete the
 * blob through a cache of its own. CheckPartitionBlob wraps it for a whole catalog answer, where
 * the catalog does the deleting, and also looks at failed downloads whose error speaks against the
 * metadata. The error predicates are shared with callers that decide whether to read again.
 */
#include "mapsdk/catalog/DownloadedBlobCheck.h"

#include <utility>

#include "mapsdk/bundles/patch/BundleChecksum.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/http/ErrorCode.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDownloadedBlobCheckLogTag[] = "DownloadedBlobCheck";
constexpr std::int32_t kHttpStatusNotFound = 404;

}  // namespace

DownloadedBlobCheck::DownloadedBlobCheck(const client::VKN& vkn, std::string layer,
                                         std::shared_ptr<cache::KeyValueCache> cache)
    : vkn_(vkn.ToString()), layer_(std::move(layer)), cache_(std::move(cache)) {}

// Returns an error only for a proven mismatch. A null blob passes, and so does any verdict other
// than kMismatch, so metadata that gives nothing to compare with does not fail a download.
std::optional<client::ApiError> DownloadedBlobCheck::Check(const dataservice::read::model::Data& blob,
                                                           const dataservice::read::model::Partition& metadata) const {
  if (!blob) {
    return std::nullopt;
  }
  using ::quellan::decoder::BundleChecksum;
  const BundleChecksum check = BundleChecksum::Check(*blob, metadata);
  if (check.verdict != BundleChecksum::Verdict::kMismatch) {
    return std::nullopt;
  }
  const std::string& handle = metadata.GetDataHandle();
  TESK_LOG_WARNING(kDownloadedBlobCheckLogTag,
                   "Downloaded data does not match its metadata, dropped, vkn='%s', layer=%s, partition=%s, "
                   "data_handle=%s, %s",
                   vkn_.c_str(), layer_.c_str(), metadata.GetPartition().c_str(), handle.c_str(),
                   check.detail.c_str());
  // Without a cache the caller does the dropping, as CheckPartitionBlob does. An empty handle
  // would not name a particular blob, so no key is built from it.
  if (cache_ && !handle.empty()) {
    cache_->Delete(cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_, handle));
  }
  return DataMismatchError(check.detail);
}

dataservice::read::DataResponse DownloadedBlobCheck::CheckPartitionBlob(
    Catalog& catalog, const std::string& layer, const dataservice::read::model::Partition& partition,
    dataservice::read::DataResponse response) {
  if (response.IsSuccessful()) {
    // The null cache turns off the deletion inside Check; the partition is deleted through the
    // catalog below instead.
    auto mismatch = DownloadedBlobCheck(catalog.GetVkn(), layer, nullptr).Check(response.GetResult(), partition);
    if (!mismatch) {
      return response;
    }
    catalog.DeletePartitionFromCache(layer, partition.GetPartition());
    // The blob is withheld but its network statistics are kept, since the download did take place.
    return dataservice::read::DataResponse(std::move(*mismatch), response.GetPayload());
  }
  const client::ApiError& error = response.GetError();
  // Only errors that put the metadata in doubt drop it. After a timeout, for example, the cached
  // metadata stays, and the error is returned unchanged in either case.
  if (DisownsItsMetadata(error)) {
    TESK_LOG_WARNING(kDownloadedBlobCheckLogTag,
                     "%s, cached metadata dropped, vkn='%s', layer=%s, partition=%s, data_handle=%s",
                     IsUnknownDataHandle(error) ? "Data handle unknown to the service"
                                                : "Downloaded data is far larger than its metadata says",
                     catalog.GetVkn().ToString().c_str(), layer.c_str(), partition.GetPartition().c_str(),
                     partition.GetDataHandle().c_str());
    catalog.DeletePartitionFromCache(layer, partition.GetPartition());
  }
  return response;
}

// Both the kind and the status have to match: a kNotFound error that carries a status other than
// 404 is not taken as the service's word on the handle.
bool DownloadedBlobCheck::IsUnknownDataHandle(const client::ApiError& error) {
  return error.GetErrorCode() == client::ErrorCode::kNotFound && error.GetHttpStatus() == kHttpStatusNotFound;
}

bool DownloadedBlobCheck::IsPastItsAnnouncedSize(const client::ApiError& error) {
  // The network's own status for an answer stopped at its ceiling; an
  // invalid token or metadata answer on the way has no such status.
  return error.GetErrorCode() == client::ErrorCode::kInvalidResponse &&
         error.GetHttpStatus() == static_cast<std::int32_t>(http::ErrorCode::kResponseTooLargeError);
}

bool DownloadedBlobCheck::DisownsItsMetadata(const client::ApiError& error) {
  return IsUnknownDataHandle(error) || IsPastItsAnnouncedSize(error);
}

// Gives a PartitionRecord the form that Check takes. Size, crc and checksum are set only when the
// record has them, so a missing size stays unset and is not mistaken for a size of 0.
dataservice::read::model::Partition DownloadedBlobCheck::MetadataOf(const PartitionRecord& record) {
  dataservice::read::model::Partition metadata;
  metadata.SetPartition(record.GetPartition());
  metadata.SetDataHandle(record.GetDataHandle());
  if (record.Has(PartitionRecord::kDataSize)) {
    metadata.SetDataSize(static_cast<std::int64_t>(record.GetDataSize()));
  }
  if (record.Has(PartitionRecord::kCrc)) {
    metadata.SetCrc(record.GetCrc());
  }
  if (record.Has(PartitionRecord::kChecksum)) {
    metadata.SetChecksum(record.GetChecksum());
  }
  return metadata;
}

}  // namespace tesk::quellan::datastore
