/*
 * Converts between JSON values and the metadata models. The readers fetch members through a few
 * typed helpers that turn an absent or wrongly typed member into an empty result, and each reader
 * then sets every field of its model, so a reused model keeps no old values. Lists are read by a
 * template that calls the reader of its element type, which is how nested records are filled. In
 * the other direction a record is built as a JSON value in a document's allocator and then
 * rendered to compact text.
 */
#include "platform/dataservice/read/model/JsonModels.h"

#include <rapidjson/memorystream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"

namespace tesk::dataservice::read::model {
namespace {

// Null means that the value is not an object or has no such member, so callers need just one
// check. The pointer refers into `object` and is usable only while that value stays unchanged.
const tesk::json::Value* Member(const tesk::json::Value& object, const char* name) {
  if (!object.IsObject()) {
    return nullptr;
  }
  // The first member of that name counts.
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> StringMember(const tesk::json::Value& object, const char* name) {
  const auto* value = Member(object, name);
  if (value == nullptr || !value->IsString()) {
    return std::nullopt;
  }
  // Built with the length, so a zero byte inside the text does not cut it short.
  return std::string(value->GetString(), value->GetStringLength());
}

// An integer keeps its 64 bits: one above the signed range reads negative.
std::optional<std::int64_t> IntegerOf(const tesk::json::Value& value) {
  if (value.IsInt64()) {
    return value.GetInt64();
  }
  // Reached with a match only above 9223372036854775807, since smaller integers pass the test
  // above; 18446744073709551615 becomes -1. A number parsed as a double, such as 5.0, is no
  // integer here.
  if (value.IsUint64()) {
    return static_cast<std::int64_t>(value.GetUint64());
  }
  return std::nullopt;
}

std::optional<std::int64_t> IntegerMember(const tesk::json::Value& object, const char* name) {
  const auto* value = Member(object, name);
  return value == nullptr ? std::nullopt : IntegerOf(*value);
}

// An element of a wrong type is not skipped: its reader sets defaults, so `[{"version":5}, 7]`
// read as dependencies gives two items, the second with version 0.
template <typename T>
std::vector<T> ListMember(const tesk::json::Value& object, const char* name) {
  std::vector<T> list;
  const auto* value = Member(object, name);
  if (value == nullptr || !value->IsArray()) {
    return list;
  }
  list.reserve(value->Size());
  for (const auto& element : value->GetArray()) {
    T item;
    FromJson(element, item);
    list.push_back(std::move(item));
  }
  return list;
}

// Passing the allocator makes the value own a copy of the text, so it does not depend on the
// lifetime of `text`.
tesk::json::Value StringValue(const std::string& text, tesk::json::Document::AllocatorType& allocator) {
  return tesk::json::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

std::string Render(const tesk::json::Value& value) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

void FromJson(const tesk::json::Value& value, Partition& partition) {
  partition.SetChecksum(StringMember(value, "checksum"));
  partition.SetCompressedDataSize(IntegerMember(value, "compressedDataSize"));
  partition.SetDataHandle(StringMember(value, "dataHandle").value_or(std::string()));
  partition.SetDataSize(IntegerMember(value, "dataSize"));
  partition.SetCrc(StringMember(value, "crc"));
  partition.SetPartition(StringMember(value, "partition").value_or(std::string()));
  partition.SetVersion(IntegerMember(value, "version"));
}

void FromJson(const tesk::json::Value& value, Partitions& partitions) {
  partitions.SetPartitions(ListMember<Partition>(value, "partitions"));
}

void FromJson(const tesk::json::Value& value, VersionResponse& version) {
  version.SetVersion(IntegerMember(value, "version").value_or(0));
}

void FromJson(const tesk::json::Value& value, VersionDependency& dependency) {
  const auto* direct = Member(value, "direct");
  // A 1 or the string "true" counts as not direct.
  dependency.SetDirect(direct != nullptr && direct->IsTrue());
  dependency.SetVkn(StringMember(value, "vkn").value_or(std::string()));
  dependency.SetVersion(IntegerMember(value, "version").value_or(0));
}

void FromJson(const tesk::json::Value& value, VersionInfo& info) {
  info.SetVersion(IntegerMember(value, "version").value_or(0));
  info.SetTimestamp(IntegerMember(value, "timestamp").value_or(0));
  info.SetDependencies(ListMember<VersionDependency>(value, "dependencies"));
  VersionInfo::PartitionCounts counts;
  const auto* object = Member(value, "partitionCounts");
  if (object != nullptr && object->IsObject()) {
    for (const auto& member : object->GetObject()) {
      const auto count = IntegerOf(member.value);
      // A count that is no integer is dropped, not stored as 0: `{"a":3,"b":"x"}` leaves only the
      // entry for a.
      if (count) {
        // A repeated name: the later value replaces the earlier one.
        counts[std::string(member.name.GetString(), member.name.GetStringLength())] = *count;
      }
    }
  }
  info.SetPartitionCounts(std::move(counts));
}

void FromJson(const tesk::json::Value& value, VersionInfos& infos) {
  infos.SetVersions(ListMember<VersionInfo>(value, "versions"));
}

void FromJson(const tesk::json::Value& value, CatalogVersion& catalog_version) {
  catalog_version.SetVkn(StringMember(value, "vkn").value_or(std::string()));
  catalog_version.SetVersion(IntegerMember(value, "version").value_or(0));
}

void FromJson(const tesk::json::Value& value, CompatibleVersion& compatible_version) {
  compatible_version.SetVersion(IntegerMember(value, "version").value_or(0));
  compatible_version.SetSharedDependencies(ListMember<CatalogVersion>(value, "sharedDependencies"));
}

void FromJson(const tesk::json::Value& value, VersionsResponse& versions) {
  versions.SetVersions(ListMember<CompatibleVersion>(value, "versions"));
}

// Unset optional fields are left out instead of written as null, so they read back as unset; the
// handle and the id are written even when empty. With only those two set, the text is like
// `{"dataHandle":"h1","partition":"p1"}`.
tesk::json::Value ToJson(const Partition& partition, tesk::json::Document::AllocatorType& allocator) {
  tesk::json::Value object(rapidjson::kObjectType);
  if (partition.GetChecksum()) {
    object.AddMember("checksum", StringValue(*partition.GetChecksum(), allocator), allocator);
  }
  if (partition.GetCompressedDataSize()) {
    object.AddMember("compressedDataSize", tesk::json::Value(*partition.GetCompressedDataSize()), allocator);
  }
  object.AddMember("dataHandle", StringValue(partition.GetDataHandle(), allocator), allocator);
  if (partition.GetDataSize()) {
    object.AddMember("dataSize", tesk::json::Value(*partition.GetDataSize()), allocator);
  }
  if (partition.GetCrc()) {
    object.AddMember("crc", StringValue(*partition.GetCrc(), allocator), allocator);
  }
  object.AddMember("partition", StringValue(partition.GetPartition(), allocator), allocator);
  if (partition.GetVersion()) {
    object.AddMember("version", tesk::json::Value(*partition.GetVersion()), allocator);
  }
  return object;
}

tesk::json::Value ToJson(const VersionResponse& version, tesk::json::Document::AllocatorType& allocator) {
  tesk::json::Value object(rapidjson::kObjectType);
  // The version is written even when it is 0, giving `{"version":0}`.
  object.AddMember("version", tesk::json::Value(version.GetVersion()), allocator);
  return object;
}

bool ParseJsonText(const std::string& text, tesk::json::Document& document) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Iterative: deep nesting cannot exhaust the stack. The parser stops after
  // the root so that what follows is checked here; it would take a zero byte
  // for the end of the text.
  document.ParseStream<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream);
  // Covers empty or blank text too, which has no root value.
  if (document.HasParseError()) {
    return false;
  }
  // Tell() is the offset of the first unread byte: for `{"version":1} x` the rest holds an x and
  // the text is rejected, while a trailing line break is accepted.
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stream.Tell()), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::string SerializeToJson(const Partition& partition) {
  // Owns the memory of the value built below, so it must live until Render has copied the text
  // out.
  tesk::json::Document document;
  return Render(ToJson(partition, document.GetAllocator()));
}

std::string SerializeToJson(const VersionResponse& version) {
  tesk::json::Document document;
  return Render(ToJson(version, document.GetAllocator()));
}

}  // namespace tesk::dataservice::read::model
