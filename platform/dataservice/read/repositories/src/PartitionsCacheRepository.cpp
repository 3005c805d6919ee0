/*
 * Keeps partition metadata and quadtree indexes of one catalog layer in a key-value cache.
 * Partitions are stored as one JSON record per key, and a whole layer adds a list record of their
 * ids, which a request without ids reads first to learn what to fetch. Such reads check each
 * partition record and drop those that cannot serve. Protect, Release and ClearPartitions read the
 * records too, since the data handle in them leads to the blob's own cache entries. Without a
 * cache, writes and clears succeed and lookups miss.
 */
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/dataservice/read/model/JsonModels.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

// A record that could not be read for want of memory is no missing record:
// taken for a miss, it would send the caller to look elsewhere (another
// index, the quadtrees) and end in a "not found" for a record the cache
// holds. The shortage goes on as what it is.
void ThrowIfOutOfMemory(const cache::KeyValueCache::ReadResponse& read) {
  // The shortage is recognised by the message text of the error, so an ordinary miss passes
  // through and is left to the caller.
  if (!read.IsSuccessful() && thread::NamesOutOfMemory(read.GetError().GetMessage())) {
    thread::NoteOutOfMemory();
    throw std::bad_alloc();
  }
}

constexpr char kPartitionsCacheRepositoryLogTag[] = "PartitionsCacheRepository";

using Outcome = PartitionsCacheRepository::OperationOutcome;

cache::SharedBytes ToBytes(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Parses a stored record; a leading UTF-8 byte-order mark is skipped.
bool ParseRecord(const cache::SharedBytes& bytes, tesk::json::Document& document) {
  std::string text(bytes->begin(), bytes->end());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.erase(0, 3);
  }
  return model::ParseJsonText(text, document);
}

// Null bytes, invalid JSON and JSON other than an object all skip the filling and give a default
// Partition instead of an error, so callers judge the result by its fields, as Get does with
// CanServe.
model::Partition ParsePartition(const cache::SharedBytes& bytes) {
  model::Partition partition;
  tesk::json::Document document;
  if (bytes && ParseRecord(bytes, document) && document.IsObject()) {
    model::FromJson(document, partition);
  }
  return partition;
}

// A record names its partition and the data handle of its blob; one of
// data size 0 needs no blob (the catalogs store such records for groups
// without data).
bool CanServe(const model::Partition& partition) {
  // A data size that is not set differs from 0: a record named "12" without a handle can serve
  // with size 0, but not with size 5 or none.
  return !partition.GetPartition().empty() &&
         (!partition.GetDataHandle().empty() || partition.GetDataSize() == std::optional<std::int64_t>(0));
}

// The ids of a list record; an element that is not a string is skipped.
std::vector<std::string> ParseIds(const cache::SharedBytes& bytes) {
  std::vector<std::string> ids;
  tesk::json::Document document;
  if (!ParseRecord(bytes, document) || !document.IsArray()) {
    return ids;
  }
  for (const auto& element : document.GetArray()) {
    if (element.IsString()) {
      ids.emplace_back(element.GetString(), element.GetStringLength());
    }
  }
  return ids;
}

// Writes what ParseIds reads back: the ids 1 and 2 become ["1","2"], in that order, and no ids
// become [].
std::string SerializeIds(const std::vector<std::string>& ids) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  writer.StartArray();
  for (const auto& id : ids) {
    writer.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Outcome Success() { return Outcome(client::ApiNoResult()); }

}  // namespace

PartitionsCacheRepository::PartitionsCacheRepository(const client::VKN& catalog, std::string layer_id,
                                                     std::shared_ptr<cache::KeyValueCache> cache,
                                                     std::chrono::seconds default_expiry)
    : vkn_(catalog.ToCatalogVKNString()),
      layer_id_(std::move(layer_id)),
      cache_(std::move(cache)),
      default_expiry_(static_cast<std::int64_t>(default_expiry.count())) {}

Outcome PartitionsCacheRepository::Put(const model::Partitions& partitions, const Version& version,
                                       const std::optional<std::int64_t>& expiry, bool layer_metadata) {
  // An expiry passed in replaces the default for the records and for the list.
  const std::int64_t expiry_seconds = expiry.value_or(default_expiry_);
  std::vector<std::string> ids;
  if (layer_metadata) {
    ids.reserve(partitions.GetPartitions().size());
  }
  const auto write = [&](const std::string& key, const std::string& value) {
    TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "Put -> '%s'", key.c_str());
    if (!cache_) {
      return Success();
    }
    auto outcome = cache_->Write(key, ToBytes(value), expiry_seconds);
    if (!outcome.IsSuccessful()) {
      TESK_LOG_ERROR(kPartitionsCacheRepositoryLogTag, "Failed to write -> '%s'", key.c_str());
    }
    return outcome;
  };
  // Stops at the first failed write; records written before it stay in the cache.
  for (const auto& partition : partitions.GetPartitions()) {
    const std::string key =
        cache::KeyGenerator::CreatePartitionKey(vkn_, layer_id_, partition.GetPartition(), version);
    auto outcome = write(key, model::SerializeToJson(partition));
    if (!outcome.IsSuccessful()) {
      return outcome;
    }
    if (layer_metadata) {
      ids.push_back(partition.GetPartition());
    }
  }
  // The list goes last, once all its records are written, so a failure above leaves no new list
  // that names records never stored. It is written only when the caller marks the partitions as
  // layer metadata.
  if (layer_metadata) {
    auto outcome = write(cache::KeyGenerator::CreatePartitionsKey(vkn_, layer_id_, version), SerializeIds(ids));
    if (!outcome.IsSuccessful()) {
      return outcome;
    }
  }
  return Success();
}

std::optional<model::Partitions> PartitionsCacheRepository::Get(const PartitionsRequest& request,
                                                                const Version& version) {
  PartitionIds ids = request.GetPartitionIds();
  // No ids means the whole layer. The list record tells which ids belong to it; without it a
  // complete answer cannot be told from a partial one, so the result is a miss.
  if (ids.empty()) {
    if (!cache_) {
      return std::nullopt;
    }
    const auto list = cache_->Read(cache::KeyGenerator::CreatePartitionsKey(vkn_, layer_id_, version));
    ThrowIfOutOfMemory(list);
    if (!list.IsSuccessful() || !list.GetResult()) {
      return std::nullopt;
    }
    ids = ParseIds(list.GetResult());
  }
  // A layer list with holes (a record expired or evicted) is not the whole
  // layer: it counts as a miss, as a query by ids does.
  auto partitions = Get(ids, version);
  // If the list names 3 ids and 1 record has expired, 2 differs from 3 and the result is nullopt.
  // A stored empty list compares 0 with 0 and is a hit with no partitions.
  if (partitions.GetPartitions().size() != ids.size()) {
    return std::nullopt;
  }
  return partitions;
}

// Returns what it finds, in the order of the ids, and leaves out the rest, so positions in the
// result need not match those in ids. The overload above compares the sizes to detect gaps.
model::Partitions PartitionsCacheRepository::Get(const PartitionIds& ids, const Version& version) {
  model::Partitions partitions;
  auto& found = partitions.GetMutablePartitions();
  found.reserve(ids.size());
  for (const auto& id : ids) {
    const std::string key = cache::KeyGenerator::CreatePartitionKey(vkn_, layer_id_, id, version);
    TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "Get '%s'", key.c_str());
    if (!cache_) {
      continue;
    }
    const auto read = cache_->Read(key);
    ThrowIfOutOfMemory(read);
    if (!read.IsSuccessful() || !read.GetResult()) {
      continue;
    }
    model::Partition partition = ParsePartition(read.GetResult());
    if (!CanServe(partition)) {
      // Left as it is, the record would fail every later read of the
      // partition: it is dropped and counts as missing, so the read asks
      // for it again.
      TESK_LOG_WARNING(kPartitionsCacheRepositoryLogTag, "Cached record without a data handle dropped -> '%s'",
                       key.c_str());
      cache_->Delete(key);
      continue;
    }
    found.push_back(std::move(partition));
  }
  return partitions;
}

Outcome PartitionsCacheRepository::Put(const geo::TileKey& root, std::int32_t depth, const QuadTreeIndex& index,
                                       const Version& version) {
  const std::string key = cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version, depth);
  // A null index is skipped with a warning yet reported as success, so the outcome does not tell
  // callers that nothing was stored.
  if (index.IsNull()) {
    TESK_LOG_WARNING(kPartitionsCacheRepositoryLogTag, "Put: invalid QuadTreeIndex -> '%s'", key.c_str());
    return Success();
  }
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "Put -> '%s'", key.c_str());
  if (!cache_) {
    return Success();
  }
  auto outcome = cache_->Write(key, index.GetRawData(), default_expiry_);
  if (!outcome.IsSuccessful()) {
    TESK_LOG_WARNING(kPartitionsCacheRepositoryLogTag, "Failed to write -> '%s'", key.c_str());
  }
  return outcome;
}

// A lookup must pass the same root, depth and version as the write, since both build the key from
// them. index is assigned only on success and keeps its old value otherwise.
bool PartitionsCacheRepository::Get(const geo::TileKey& root, std::int32_t depth, const Version& version,
                                    QuadTreeIndex& index) {
  const std::string key = cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version, depth);
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "Get -> '%s'", key.c_str());
  if (!cache_) {
    return false;
  }
  auto read = cache_->Read(key);
  ThrowIfOutOfMemory(read);
  if (!read.IsSuccessful()) {
    return false;
  }
  index = QuadTreeIndex(read.MoveResult());
  return true;
}

bool PartitionsCacheRepository::FindQuadTree(const geo::TileKey& tile, const Version& version,
                                             QuadTreeIndex& index) {
  // The clamp keeps the climb from passing level 0 or going more than kQuadTreeDepth levels up, as
  // a tree of that depth with a higher root would not reach the tile. For a level 2 tile, with
  // kQuadTreeDepth at least 2, the roots tried are at levels 0, 1 and 2, the last being the tile
  // itself.
  const std::int32_t levels = std::clamp(tile.Level(), 0, kQuadTreeDepth);
  for (std::int32_t up = levels; up >= 0; --up) {
    const geo::TileKey root = tile.ChangedLevelBy(-up);
    if (Get(root, kQuadTreeDepth, version, index)) {
      TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag,
               "FindQuadTree found in cache, tile='%s', root='%s', depth='%d'", tile.ToTileId().c_str(),
               root.ToTileId().c_str(), kQuadTreeDepth);
      return true;
    }
  }
  return false;
}

// Asks the cache for the key alone, without loading or parsing the tree.
bool PartitionsCacheRepository::ContainsTree(const geo::TileKey& root, std::int32_t depth,
                                             const Version& version) const {
  return cache_ && cache_->Contains(cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version, depth));
}

// data_handle is written only when the result is true; on a miss the caller's string stays as it
// was.
bool PartitionsCacheRepository::IsPartitionCached(const std::string& partition_id, const Version& version,
                                                  std::string& data_handle) {
  const std::string key = cache::KeyGenerator::CreatePartitionKey(vkn_, layer_id_, partition_id, version);
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "IsPartitionCached -> '%s'", key.c_str());
  if (!cache_) {
    return false;
  }
  const auto read = cache_->Read(key);
  if (!read.IsSuccessful() || !read.GetResult()) {
    return false;
  }
  data_handle = ParsePartition(read.GetResult()).GetDataHandle();
  return true;
}

// The blob's key can be built only from the data handle in the cached record, so an uncached
// partition yields no keys.
std::vector<std::string> PartitionsCacheRepository::GetPartitionKeys(const std::string& partition_id,
                                                                     const Version& version) {
  std::string data_handle;
  if (!IsPartitionCached(partition_id, version, data_handle)) {
    return {};
  }
  return {cache::KeyGenerator::CreatePartitionKey(vkn_, layer_id_, partition_id, version),
          cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_id_, data_handle)};
}

bool PartitionsCacheRepository::ChangeProtection(const PartitionIds& ids, const Version& version, bool protect) {
  cache::KeyList keys;
  // Room for two keys per partition, metadata and blob: 3 ids with 1 not cached give 4 keys.
  keys.reserve(ids.size() * 2);
  for (const auto& id : ids) {
    for (auto& key : GetPartitionKeys(id, version)) {
      keys.push_back(std::move(key));
    }
  }
  if (keys.empty()) {
    return false;
  }
  // cache_ needs no check of its own here: without a cache no id yields keys, and the return above
  // is taken.
  return protect ? cache_->Protect(keys) : cache_->Release(keys);
}

bool PartitionsCacheRepository::Protect(const PartitionIds& ids, const Version& version) {
  return ChangeProtection(ids, version, true);
}

bool PartitionsCacheRepository::Release(const PartitionIds& ids, const Version& version) {
  return ChangeProtection(ids, version, false);
}

bool PartitionsCacheRepository::Clear() {
  // The closing separator limits the match to this layer: clearing layer "a" leaves layer "ab"
  // alone.
  const std::string prefix = vkn_ + "::" + layer_id_ + "::";
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "Clear -> '%s'", prefix.c_str());
  return !cache_ || cache_->RemoveKeysWithPrefix(prefix);
}

bool PartitionsCacheRepository::ClearPartitions(const PartitionIds& ids, const Version& version) {
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "ClearPartitions -> '%s'", vkn_.c_str());
  if (!cache_) {
    return true;
  }
  bool all_removed = true;
  // The data handles are needed to remove the blobs, so the records are read before they are
  // removed. Ids that are not cached are passed over and do not turn the result false.
  const model::Partitions cached = Get(ids, version);
  for (const auto& partition : cached.GetPartitions()) {
    // Each prefix ends with the separator, so that partition 12 leaves
    // partition 123 alone, and handle "a" leaves handle "ab".
    const std::string layer_prefix = vkn_ + "::" + layer_id_ + "::";
    // Both removals run before their results are combined, so a failed one does not keep the other
    // from being tried.
    const bool data = cache_->RemoveKeysWithPrefix(layer_prefix + partition.GetDataHandle() + "::");
    const bool metadata = cache_->RemoveKeysWithPrefix(layer_prefix + partition.GetPartition() + "::");
    all_removed = all_removed && data && metadata;
  }
  return all_removed;
}

// partition is filled from the record before the delete, which gives the caller its data handle
// even after the record is gone. If the record is not found, the call succeeds and partition is
// left as it was.
Outcome PartitionsCacheRepository::ClearPartitionMetadata(const std::string& partition_id, const Version& version,
                                                           std::optional<model::Partition>& partition) {
  const std::string key = cache::KeyGenerator::CreatePartitionKey(vkn_, layer_id_, partition_id, version);
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "ClearPartitionMetadata -> '%s'", key.c_str());
  if (!cache_) {
    return Success();
  }
  const auto read = cache_->Read(key);
  if (!read.IsSuccessful()) {
    if (read.GetError().GetErrorCode() == client::ErrorCode::kNotFound) {
      return Success();
    }
    // Any other read error ends the call before the delete.
    return read.GetError();
  }
  partition = ParsePartition(read.GetResult());
  return cache_->DeleteByPrefix(key);
}

// Root, depth and version must be those the tree was stored with, or the key names a different
// entry.
Outcome PartitionsCacheRepository::ClearQuadTree(const geo::TileKey& root, std::int32_t depth,
                                                 const Version& version) {
  const std::string key = cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version, depth);
  TESK_LOG(logging::Level::kTrace, kPartitionsCacheRepositoryLogTag, "ClearQuadTree -> '%s'", key.c_str());
  if (!cache_) {
    return Success();
  }
  return cache_->DeleteByPrefix(key);
}

}  // namespace tesk::dataservice::read::repository
