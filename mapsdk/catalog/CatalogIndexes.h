#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/RequestsMerger.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::quellan::datastore {

/// The bundle indexes of the layer groups of one map catalog. Each layer
/// group has one partition in the catalog's layer "index" (id: the group's
/// name) whose blob is a LayerGroupIndex message; the indexes are read through
/// the owner catalog's reads, built once and then served from memory.
///
/// A layer group without index partition gets an empty index, and, while the
/// reads may go online, a metadata record of data size 0 in the cache, so that
/// later cache-only reads find the group. A metadata answer read from the
/// cache alone proves nothing about a missing group, so nothing is written or
/// kept for it then: the group answers an empty index and is read again next
/// time.
///
/// The indexes kept in memory belong to the owner's version: when the version
/// changes they are dropped and read again for the new one, and answers of
/// reads started for another version are handed on but not kept.
///
/// Ownership: the owner catalog is referenced, not owned; it must outlive
/// this object, and it cancels and waits for its registered requests before
/// this object goes, since continuations refer to it. Threads: any. Answers
/// without a read run on the caller's thread; the others on the reader's
/// threads. No callback runs under the index lock; the callback of GetIndexes
/// runs under the call's own collector lock.
class CatalogIndexes {
 public:
  using IndexPtr = std::shared_ptr<const BundlesIndex>;
  using IndexMap = std::map<std::string, IndexPtr>;
  using IndexesResponse = client::ApiResponse<IndexMap, client::ApiError>;
  using PrefetchResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;
  using IndexesCacheResponse = client::ApiResponse<IndexMap, Error>;
  using IndexCacheResponse = client::ApiResponse<IndexPtr, Error>;
  /// What a cache-only read of several layer groups found: the indexes it
  /// could read, and the groups whose index blob is in the cache but cannot
  /// be read (no data, bytes that do not parse, or bundle roots without a
  /// size each), each with its error.
  struct CachedIndexes {
    IndexMap indexes;
    std::map<std::string, Error> unreadable;
  };
  using CachedIndexesResponse = client::ApiResponse<CachedIndexes, Error>;
  template <typename Response>
  using Callback = std::function<void(Response)>;

  /// Uses the cache and the default cache expiration of `client_settings`.
  CatalogIndexes(Catalog& catalog, client::TeskClientSettings client_settings);
  ~CatalogIndexes();

  CatalogIndexes(const CatalogIndexes&) = delete;
  CatalogIndexes& operator=(const CatalogIndexes&) = delete;

  /// The indexes of `names`, read with `fetch_option` when not in memory.
  /// Waits for every download; answers the first error (a cancellation
  /// wins), and otherwise every index, exactly once.
  void GetIndexes(const std::vector<std::string>& names, client::FetchOptions fetch_option,
                  client::CancellationContext context, Callback<IndexesResponse> callback);

  /// Downloads the index blobs of `names` into the cache without building an
  /// index; groups without index partition are recorded as in GetIndexes.
  void PrefetchIndexes(const std::vector<std::string>& names, client::CancellationContext context,
                       Callback<PrefetchResponse> callback);

  /// Blocking, cache only; fails on the first failed read. A group whose
  /// index cannot be read is answered as an empty index.
  IndexesCacheResponse GetIndexesFromCache(const std::vector<std::string>& names);
  /// As GetIndexesFromCache, but a group whose index cannot be read is
  /// listed among `unreadable` (kInvalidData) instead of as an empty index,
  /// for callers that must not take it for a group without bundles.
  CachedIndexesResponse ReadIndexesFromCache(const std::vector<std::string>& names);
  /// Blocking, cache only: one layer group. An empty name fails with kNone,
  /// a group without index in the cache with kNotFound.
  IndexCacheResponse GetIndexFromCache(const std::string& name);
  /// Blocking, cache only; what fails is logged and left out.
  IndexMap GetIndexesSync(const std::vector<std::string>& names);

 private:
  using Partition = dataservice::read::model::Partition;
  using Partitions = std::vector<Partition>;
  using DecodedIndex = std::pair<IndexPtr, std::optional<client::ApiError>>;

  // Drops the kept indexes when they belong to another version than `version`.
  void FollowVersion(std::int64_t version);
  // (found, missing names in request order).
  std::pair<IndexMap, std::vector<std::string>> FindLoadedIndexes(const std::vector<std::string>& names,
                                                                  std::int64_t version) const;
  // (found, partitions to fetch in answer order, each id once).
  std::pair<IndexMap, Partitions> FindLoadedPartitions(const Partitions& partitions, std::int64_t version) const;
  void StoreIndex(const std::string& id, IndexPtr index, std::int64_t version);
  // Records the groups of `names` that `partitions` lacks: with `mock`, as
  // mocked partitions of data size 0 (written to the cache, appended to
  // `partitions` and kept as empty indexes); without, only in `unmocked`.
  std::optional<client::ApiError> MockMissingIndexes(const std::vector<std::string>& names, Partitions& partitions,
                                                     bool mock, std::int64_t version, IndexMap& unmocked);
  DecodedIndex DecodeIndex(const dataservice::read::DataResponse& response, const std::string& id,
                           std::int64_t version);
  void OnIndexesMetadata(dataservice::read::PartitionsResponse response, IndexMap found,
                         std::vector<std::string> missing, client::FetchOptions fetch_option,
                         client::CancellationContext context, std::int64_t version,
                         Callback<IndexesResponse> callback);
  void OnPrefetchMetadata(dataservice::read::PartitionsResponse response, const std::vector<std::string>& names,
                          client::CancellationContext context, std::int64_t version,
                          Callback<PrefetchResponse> callback);
  // The index of a blocking blob read; kInvalidData when it has no data,
  // does not parse or lacks sizes for its roots.
  IndexCacheResponse ParseCachedIndex(const client::ApiResponse<dataservice::read::model::Data, Error>& data,
                                             const std::string& name) const;
  // Whether groups missing from a metadata answer read with `fetch_option`
  // are recorded in the cache.
  bool MayMock(client::FetchOptions fetch_option) const;

  Catalog& catalog_;
  client::TeskClientSettings client_settings_;
  mutable std::shared_mutex indexes_lock_;
  std::optional<std::int64_t> indexes_version_;
  IndexMap indexes_;
  RequestsMerger<IndexPtr, std::optional<client::ApiError>> index_merger_;
};

}  // namespace tesk::quellan::datastore
