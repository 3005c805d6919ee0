/*
 * Answers requests for layer group indexes by name, first from a map in memory, then from the
 * partition metadata and blobs of the "index" layer. The asynchronous path runs from GetIndexes
 * through OnIndexesMetadata to one download callback per partition, and a shared collector joins
 * their answers. The synchronous calls walk the same steps in a loop, differing in how much of the
 * answer a failure costs. The map and the version it belongs to are shared under indexes_lock_.
 * FollowVersion has to run before a lookup, and the version read at the start travels with the
 * request so that late results are not stored under another one.
 */
#include "mapsdk/catalog/CatalogIndexes.h"

#include <climits>
#include <mutex>
#include <set>
#include <tuple>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/LayerGroupsCollector.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/Atomic.h"
#include "platform/core/utils/JsonWriter.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;
using LayerGroupIndex = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;
using Collector = LayerGroupsCollector<CatalogIndexes::IndexPtr, client::ApiError>;

constexpr const char* kCatalogIndexesLogTag = "CatalogIndexes";
constexpr const char* kIndexLayer = "index";

client::ApiError IndexError(const char* message) { return client::ApiError(client::ErrorCode::kUnknown, message); }

// A partition that gives no size is not counted as empty, so its blob is still read.
bool HasZeroSize(const read::model::Partition& partition) {
  return partition.GetDataSize().has_value() && *partition.GetDataSize() == 0;
}

CatalogIndexes::IndexPtr EmptyIndex() { return std::make_shared<const BundlesIndex>(nullptr); }

// Parses an index blob: null when the bytes do not parse, or when they parse
// but do not give every bundle root its size. An index cut short at a field
// boundary parses and loses its sizes; read as it stands, every bundle would
// count as empty. The compressed sizes may be left out altogether.
std::shared_ptr<LayerGroupIndex> ParseIndexBlob(const std::vector<std::uint8_t>& blob, const std::string& id) {
  auto message = std::make_shared<LayerGroupIndex>();
  // ParseFromArray takes its length as an int, so the size is tested first; a larger blob would
  // reach the parser with a narrowed length.
  if (blob.size() > static_cast<std::size_t>(INT_MAX) ||
      !message->ParseFromArray(blob.data(), static_cast<int>(blob.size()))) {
    return nullptr;
  }
  // Three roots with two sizes are refused here, while a message with none of either passes as a
  // valid index without bundles.
  if (message->bundle_sizes_size() != message->bundle_roots_size()) {
    TESK_LOG_WARNING(kCatalogIndexesLogTag, "Index lists differ in length, bundle_roots=%d, bundle_sizes=%d, id=%s",
                     message->bundle_roots_size(), message->bundle_sizes_size(), id.c_str());
    return nullptr;
  }
  return message;
}

// Parses a downloaded blob; a blob that does not parse gives an empty index
// and the error.
std::pair<CatalogIndexes::IndexPtr, std::optional<client::ApiError>> ParseLayerGroupIndex(
    const std::string& id, const std::vector<std::uint8_t>& blob) {
  TESK_LOG_DEBUG(kCatalogIndexesLogTag, "Parsing layer group index, partition_id=%s", id.c_str());
  auto message = ParseIndexBlob(blob, id);
  if (!message) {
    TESK_LOG_WARNING(kCatalogIndexesLogTag, "Parsing index failed, partition_id=%s", id.c_str());
    // The index is non-null even though an error comes with it, so a caller has to test the error,
    // not the pointer, before keeping the result.
    return {EmptyIndex(), IndexError("Failed to parse index data")};
  }
  return {std::make_shared<const BundlesIndex>(std::move(message)), std::nullopt};
}

// The metadata record of a partition of data size 0, as the reader keeps it.
std::shared_ptr<std::vector<std::uint8_t>> MockedRecord(const std::string& name) {
  // For the name "roads" the bytes are {"partition":"roads","dataSize":0}. The name goes in with
  // its length, and the writer escapes it where JSON needs that.
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  writer.StartObject();
  writer.Key("partition");
  writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
  writer.Key("dataSize");
  writer.Int(0);
  writer.EndObject();
  const char* text = buffer.GetString();
  // The bytes are copied because the buffer ends with this function; the range stops before the
  // terminating null.
  return std::make_shared<std::vector<std::uint8_t>>(text, text + buffer.GetSize());
}

}  // namespace

CatalogIndexes::CatalogIndexes(Catalog& catalog, client::TeskClientSettings client_settings)
    : catalog_(catalog), client_settings_(std::move(client_settings)) {}

CatalogIndexes::~CatalogIndexes() = default;

// Under CacheOnly, an id absent from the answer only shows that the cache lacks it, not that the
// group has no index. Recording it as empty would then hide a real index, so mocking is refused.
bool CatalogIndexes::MayMock(client::FetchOptions fetch_option) const {
  return catalog_.ResolveFetchOption(fetch_option) != client::CacheOnly;
}

// Ties the map to the given version. The shared lock serves the usual case where nothing changed,
// so that readers do not block each other. Any different number, an older one included, empties
// the map.
void CatalogIndexes::FollowVersion(std::int64_t version) {
  {
    std::shared_lock<std::shared_mutex> lock(indexes_lock_);
    if (indexes_version_ == version) {
      return;
    }
  }
  std::unique_lock<std::shared_mutex> lock(indexes_lock_);
  // Tested again because another thread may have switched between the two locks. If two threads
  // both move from 7 to 8, the second finds 8 here and leaves alone what the first may already
  // have stored.
  if (indexes_version_ != version) {
    indexes_.clear();
    indexes_version_ = version;
  }
}

// Splits the names into indexes held in memory and names still to be looked up, the latter in
// their given order and with repeats kept. When the map belongs to another version, every name
// counts as missing.
std::pair<CatalogIndexes::IndexMap, std::vector<std::string>> CatalogIndexes::FindLoadedIndexes(
    const std::vector<std::string>& names, std::int64_t version) const {
  std::pair<IndexMap, std::vector<std::string>> found;
  if (names.empty()) {
    return found;
  }
  std::shared_lock<std::shared_mutex> lock(indexes_lock_);
  const bool current = indexes_version_ == version;
  for (const auto& name : names) {
    const auto it = current ? indexes_.find(name) : indexes_.end();
    if (it != indexes_.end()) {
      found.first.emplace(name, it->second);
    } else {
      found.second.push_back(name);
    }
  }
  return found;
}

// Does the same split for partitions from a metadata answer, but drops repeats: with b in memory,
// the list a, a, b gives b as found and a single a to fetch.
std::pair<CatalogIndexes::IndexMap, CatalogIndexes::Partitions> CatalogIndexes::FindLoadedPartitions(
    const Partitions& partitions, std::int64_t version) const {
  std::pair<IndexMap, Partitions> found;
  std::set<std::string> to_fetch;
  std::shared_lock<std::shared_mutex> lock(indexes_lock_);
  const bool current = indexes_version_ == version;
  for (const auto& partition : partitions) {
    const auto it = current ? indexes_.find(partition.GetPartition()) : indexes_.end();
    if (it != indexes_.end()) {
      found.first.emplace(partition.GetPartition(), it->second);
    } else if (to_fetch.insert(partition.GetPartition()).second) {
      // A metadata answer may list an id twice: read it once, so that the
      // call's count of distinct answers can complete.
      found.second.push_back(partition);
    }
  }
  return found;
}

// A download started under version 7 that ends after the map moved to 8 is dropped here instead of
// being mixed in. An entry already present stays, since emplace does not overwrite.
void CatalogIndexes::StoreIndex(const std::string& id, IndexPtr index, std::int64_t version) {
  std::unique_lock<std::shared_mutex> lock(indexes_lock_);
  if (indexes_version_ == version) {
    indexes_.emplace(id, std::move(index));
  }
}

// Handles the names the metadata answer left out. With mocking on, each gets a zero-size record in
// the cache and a partition appended to the list; otherwise it goes to unmocked. For names a, b, b
// and an answer listing a, only the first b is handled. A returned error ends the whole request,
// though records written before it remain in the cache.
std::optional<client::ApiError> CatalogIndexes::MockMissingIndexes(const std::vector<std::string>& names,
                                                                   Partitions& partitions, bool mock,
                                                                   std::int64_t version, IndexMap& unmocked) {
  // Held across the cache writes as well, so users of the map wait for them. Nothing called from
  // here may take indexes_lock_ again, as the mutex is not recursive.
  std::unique_lock<std::shared_mutex> lock(indexes_lock_);
  std::set<std::string> listed;
  for (const auto& partition : partitions) {
    listed.insert(partition.GetPartition());
  }
  for (const auto& name : names) {
    if (!listed.insert(name).second) {
      continue;
    }
    if (!mock) {
      // Goes into this one answer only. Neither the cache nor the map learns of it, so a later
      // call looks the name up again.
      unmocked.emplace(name, EmptyIndex());
      continue;
    }
    if (!client_settings_.cache) {
      TESK_LOG_ERROR(kCatalogIndexesLogTag, "Failed to put mocked layer group index, layer_group=%s", name.c_str());
      return client::ApiError(client::ErrorCode::kPreconditionFailed, "No cache for mocked index metadata");
    }
    // The version is part of what the key is built from, as the absence of an index is known for
    // this version only.
    const std::string key = cache::KeyGenerator::CreatePartitionKey(catalog_.GetVkn().ToString(), kIndexLayer, name,
                                                                     std::optional<std::int64_t>(version));
    auto written = client_settings_.cache->Write(key, MockedRecord(name),
                                                 client_settings_.default_cache_expiration.count());
    if (!written.IsSuccessful()) {
      TESK_LOG_ERROR(kCatalogIndexesLogTag, "Failed to put mocked layer group index, layer_group=%s", name.c_str());
      return written.GetError();
    }
    // Appended so that the loop below and the caller treat it just like a partition the metadata
    // listed with size 0.
    Partition mocked;
    mocked.SetPartition(name);
    mocked.SetDataSize(0);
    partitions.push_back(std::move(mocked));
    TESK_LOG_DEBUG(kCatalogIndexesLogTag, "Mocking layer group index, layer_group=%s", name.c_str());
  }
  // Keeps an empty index for mocked and listed zero-size partitions alike. If the version has
  // moved on, nothing is kept and OnIndexesMetadata fills in the empty indexes itself.
  if (indexes_version_ == version) {
    for (const auto& partition : partitions) {
      if (HasZeroSize(partition)) {
        indexes_.emplace(partition.GetPartition(), EmptyIndex());
      }
    }
  }
  return std::nullopt;
}

CatalogIndexes::DecodedIndex CatalogIndexes::DecodeIndex(const read::DataResponse& response, const std::string& id,
                                                         std::int64_t version) {
  const auto& data = response.GetResult();
  if (!data) {
    TESK_LOG_WARNING(kCatalogIndexesLogTag, "Decode index failed, invalid data, partition_id=%s", id.c_str());
    return {nullptr, IndexError("Invalid index data")};
  }
  {
    // Another request may have stored this index while the blob was on its way; using that one
    // saves a second parse.
    std::shared_lock<std::shared_mutex> lock(indexes_lock_);
    if (indexes_version_ == version) {
      const auto it = indexes_.find(id);
      if (it != indexes_.end()) {
        return {it->second, std::nullopt};
      }
    }
  }
  // Id "a" at version 7 gives the key "data_handle=a::7", so the same id at version 8 has a key of
  // its own. The lambda holds id and data by reference and must therefore run before this call
  // returns.
  return index_merger_.Run("data_handle=" + id + "::" + std::to_string(version),
                           [&id, &data]() { return ParseLayerGroupIndex(id, *data); });
}

// When every name is in memory, the callback runs on the calling thread before this method
// returns. Otherwise the continuation holds a plain this pointer, so the object has to outlive the
// request.
void CatalogIndexes::GetIndexes(const std::vector<std::string>& names, client::FetchOptions fetch_option,
                                client::CancellationContext context, Callback<IndexesResponse> callback) {
  const std::int64_t version = catalog_.GetVersion();
  FollowVersion(version);
  auto [found, missing] = FindLoadedIndexes(names, version);
  // An empty list of names does not end here: nothing is found, and the metadata request goes out
  // with no ids.
  if (!found.empty() && missing.empty()) {
    callback(IndexesResponse(std::move(found)));
    return;
  }
  // A separate copy, because the request consumes its list while the continuation needs the names
  // to see which ones the answer left out.
  std::vector<std::string> ids = missing;
  catalog_.GetPartitions(
      kIndexLayer, std::move(ids), fetch_option, context,
      [this, found = std::move(found), missing = std::move(missing), fetch_option, context, version,
       callback = std::move(callback)](read::PartitionsResponse response) mutable {
        OnIndexesMetadata(std::move(response), std::move(found), std::move(missing), fetch_option, std::move(context),
                          version, std::move(callback));
      });
}

void CatalogIndexes::OnIndexesMetadata(read::PartitionsResponse response, IndexMap found,
                                       std::vector<std::string> missing, client::FetchOptions fetch_option,
                                       client::CancellationContext context, std::int64_t version,
                                       Callback<IndexesResponse> callback) {
  if (!response.IsSuccessful()) {
    const auto& error = response.GetError();
    if (error.GetErrorCode() == client::ErrorCode::kCancelled) {
      TESK_LOG_DEBUG(kCatalogIndexesLogTag, "GetIndexes, cancelled");
    } else {
      TESK_LOG_WARNING(kCatalogIndexesLogTag, "GetIndexes failed, error_code=%u, http_status_code=%i, error='%s'",
                       static_cast<unsigned>(error.GetErrorCode()), error.GetHttpStatus(), error.GetMessage().c_str());
    }
    // Indexes already found in memory are given up too; a failed metadata request fails the whole
    // call.
    callback(IndexesResponse(error));
    return;
  }
  Partitions partitions = std::move(response.MoveResult().GetMutablePartitions());
  IndexMap unmocked;
  // Has to come before FindLoadedPartitions, which picks up both the partitions appended here and
  // the empty indexes just stored.
  if (auto failed = MockMissingIndexes(missing, partitions, MayMock(fetch_option), version, unmocked)) {
    callback(IndexesResponse(std::move(*failed)));
    return;
  }
  auto [loaded, to_fetch] = FindLoadedPartitions(partitions, version);
  // merge moves over only names that found does not hold yet, so an index already found is not
  // replaced.
  found.merge(loaded);
  found.merge(unmocked);
  // Ids already answered are not read again; the rest are distinct.
  Partitions fetch;
  for (auto& partition : to_fetch) {
    if (HasZeroSize(partition)) {
      // Not kept when the version moved on meanwhile; still nothing to read.
      found.emplace(partition.GetPartition(), EmptyIndex());
    } else if (found.count(partition.GetPartition()) == 0) {
      fetch.push_back(std::move(partition));
    }
  }
  if (fetch.empty()) {
    if (found.empty()) {
      TESK_LOG_WARNING(kCatalogIndexesLogTag, "GetIndexes, empty response");
      callback(IndexesResponse(IndexError("No partitions to request")));
    } else {
      callback(IndexesResponse(std::move(found)));
    }
    return;
  }
  // Names in found and fetch do not overlap, so 2 found and 3 to fetch make 5 distinct answers. A
  // name counted twice would set a total that the answers could not reach.
  const std::size_t expected = found.size() + fetch.size();
  // Shared by all download callbacks, which may run on different threads; the shared pointer keeps
  // the collector alive until the last of them is gone.
  auto collector = std::make_shared<thread::Atomic<Collector>>(std::move(found), expected, std::move(callback));
  for (auto& [partition, child] : MakeChildCancellationContexts(std::move(context), fetch)) {
    // The id and metadata are copied into the callback, since the list being looped over may be
    // gone when the answer arrives.
    catalog_.GetData(
        kIndexLayer, std::nullopt, partition.GetDataHandle(), fetch_option, std::nullopt, std::move(child),
        [this, id = partition.GetPartition(), metadata = partition, fetch_option, collector,
         version](read::DataResponse answer) {
          read::DataResponse data =
              fetch_option == client::CacheOnly
                  ? std::move(answer)
                  : DownloadedBlobCheck::CheckPartitionBlob(catalog_, kIndexLayer, metadata, std::move(answer));
          IndexPtr index;
          std::optional<client::ApiError> error;
          if (!data.IsSuccessful() && data.GetError().GetErrorCode() == client::ErrorCode::kInvalidArgument) {
            // Answered as an empty index, but not kept: the next call asks
            // again rather than losing the group's bundles for good.
            index = EmptyIndex();
          } else if (!data.IsSuccessful()) {
            error = data.GetError();
            if (error->GetErrorCode() == client::ErrorCode::kCancelled) {
              TESK_LOG_DEBUG(kCatalogIndexesLogTag, "Download cancelled, partition_id=%s", id.c_str());
            } else {
              TESK_LOG_WARNING(kCatalogIndexesLogTag, "Loading index data failed, partition_id=%s, error=%s",
                               id.c_str(), client::ErrorLogText(*error).c_str());
            }
            index = EmptyIndex();
          } else {
            std::tie(index, error) = DecodeIndex(data, id, version);
            // A blob that could not be decoded is reported with its error and not stored, so a
            // later call can try it again.
            if (!error) {
              StoreIndex(id, index, version);
            }
          }
          // Each branch above leads here, failures included, because the collector expects one
          // answer for each fetched partition.
          collector->Locked([&](Collector& c) { c.Add(id, std::move(index), std::move(error)); });
        });
  }
}

// Collects what it can and reports no error. If the metadata for a fails, b has size 0 and the
// blob of c does not parse, the answer leaves out a and holds empty indexes for b and c, of which
// only b is stored.
CatalogIndexes::IndexMap CatalogIndexes::GetIndexesSync(const std::vector<std::string>& names) {
  const std::int64_t version = catalog_.GetVersion();
  FollowVersion(version);
  auto [answer, missing] = FindLoadedIndexes(names, version);
  if (!answer.empty() && missing.empty()) {
    return answer;
  }
  for (const auto& name : missing) {
    // Asked for one name at a time, so a failure costs that name alone.
    auto metadata = catalog_.GetPartitionsSync(kIndexLayer, {name});
    if (!metadata.IsSuccessful()) {
      TESK_LOG_WARNING(kCatalogIndexesLogTag, "Failed to retrieve index metadata, partition='%s', error=%s",
                       name.c_str(), ErrorToString(metadata.GetError()).c_str());
      continue;
    }
    const auto& partitions = metadata.GetResult().GetPartitions();
    if (partitions.empty()) {
      TESK_LOG_WARNING(kCatalogIndexesLogTag, "Index metadata is empty, partition='%s'", name.c_str());
      continue;
    }
    const auto& partition = partitions.front();
    if (HasZeroSize(partition)) {
      auto index = EmptyIndex();
      StoreIndex(name, index, version);
      answer.emplace(name, std::move(index));
      continue;
    }
    auto data = catalog_.GetDataSync(kIndexLayer, std::nullopt, partition.GetDataHandle());
    if (!data.IsSuccessful()) {
      TESK_LOG_WARNING(kCatalogIndexesLogTag, "Failed to retrieve index data, partition='%s', error=%s", name.c_str(),
                       ErrorToString(data.GetError()).c_str());
      continue;
    }
    auto parsed = ParseCachedIndex(data, name);
    if (parsed.IsSuccessful()) {
      StoreIndex(name, parsed.GetResult(), version);
      answer.emplace(name, parsed.MoveResult());
    } else {
      answer.emplace(name, EmptyIndex());
    }
  }
  return answer;
}

// Applies the same parsing rules as the download path but reports failure as an Error. It stores
// nothing; the callers do that once parsing succeeded.
CatalogIndexes::IndexCacheResponse CatalogIndexes::ParseCachedIndex(
    const client::ApiResponse<read::model::Data, Error>& data, const std::string& name) const {
  const auto& bytes = data.GetResult();
  if (!bytes) {
    TESK_LOG_WARNING(kCatalogIndexesLogTag, "Data is null, data_id=%s", name.c_str());
    return IndexCacheResponse(Error::kInvalidData);
  }
  auto message = ParseIndexBlob(*bytes, name);
  if (!message) {
    TESK_LOG_WARNING(kCatalogIndexesLogTag, "Failed to parse, data_id=%s", name.c_str());
    return IndexCacheResponse(Error::kInvalidData);
  }
  return IndexCacheResponse(std::make_shared<const BundlesIndex>(std::move(message)));
}

// For callers that need not tell an empty index from an unreadable one: both come back as empty.
// Names the metadata does not list are absent from the map.
CatalogIndexes::IndexesCacheResponse CatalogIndexes::GetIndexesFromCache(const std::vector<std::string>& names) {
  auto read = ReadIndexesFromCache(names);
  if (!read.IsSuccessful()) {
    return IndexesCacheResponse::FailedLike(read);
  }
  CachedIndexes cached = read.MoveResult();
  // Not kept: the next read tries the blob again.
  for (const auto& entry : cached.unreadable) {
    cached.indexes.emplace(entry.first, EmptyIndex());
  }
  return IndexesCacheResponse(std::move(cached.indexes));
}

// Keeps unreadable blobs apart from indexes, with the error for each. Unlike GetIndexesSync, it
// asks for all missing names at once, and a failed metadata or data read fails the whole answer;
// indexes stored before the failure stay in memory.
CatalogIndexes::CachedIndexesResponse CatalogIndexes::ReadIndexesFromCache(const std::vector<std::string>& names) {
  const std::int64_t version = catalog_.GetVersion();
  FollowVersion(version);
  CachedIndexes answer;
  std::vector<std::string> missing;
  std::tie(answer.indexes, missing) = FindLoadedIndexes(names, version);
  if (!answer.indexes.empty() && missing.empty()) {
    return CachedIndexesResponse(std::move(answer));
  }
  auto metadata = catalog_.GetPartitionsSync(kIndexLayer, missing);
  if (!metadata.IsSuccessful()) {
    return CachedIndexesResponse::FailedLike(metadata);
  }
  for (const auto& partition : metadata.GetResult().GetPartitions()) {
    const std::string& id = partition.GetPartition();
    if (HasZeroSize(partition)) {
      auto index = EmptyIndex();
      StoreIndex(id, index, version);
      answer.indexes.emplace(id, std::move(index));
      continue;
    }
    // Skips an id that the metadata lists again, whether its first blob parsed or not.
    if (answer.indexes.count(id) != 0 || answer.unreadable.count(id) != 0) {
      continue;
    }
    auto data = catalog_.GetDataSync(kIndexLayer, std::nullopt, partition.GetDataHandle());
    if (!data.IsSuccessful()) {
      return CachedIndexesResponse::FailedLike(data);
    }
    auto parsed = ParseCachedIndex(data, id);
    if (!parsed.IsSuccessful()) {
      answer.unreadable.emplace(id, parsed.GetError());
      continue;
    }
    StoreIndex(id, parsed.GetResult(), version);
    answer.indexes.emplace(id, parsed.MoveResult());
  }
  return CachedIndexesResponse(std::move(answer));
}

CatalogIndexes::IndexCacheResponse CatalogIndexes::GetIndexFromCache(const std::string& name) {
  if (name.empty()) {
    return IndexCacheResponse(Error::kNone);
  }
  // The bundle manager's path for every tile: no map or list is built when
  // the index is in memory.
  const std::int64_t version = catalog_.GetVersion();
  FollowVersion(version);
  {
    // The lock ends with this block. The slower path below takes indexes_lock_ itself, exclusively
    // when it stores an index, and would deadlock if it were still held here.
    std::shared_lock<std::shared_mutex> lock(indexes_lock_);
    const auto it = indexes_version_ == version ? indexes_.find(name) : indexes_.end();
    if (it != indexes_.end()) {
      return IndexCacheResponse(it->second);
    }
  }
  auto indexes = GetIndexesFromCache({name});
  if (!indexes.IsSuccessful()) {
    return IndexCacheResponse::FailedLike(indexes);
  }
  // No entry means the metadata did not list the name. An unreadable blob does not end here, as it
  // arrives as an empty index and counts as success.
  if (indexes.GetResult().empty()) {
    return IndexCacheResponse(Error::kNotFound);
  }
  // Only one name was asked for, so the first entry is taken as its index.
  return IndexCacheResponse(indexes.GetResult().begin()->second);
}

}  // namespace tesk::quellan::datastore
