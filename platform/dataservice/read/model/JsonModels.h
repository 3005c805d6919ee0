#pragma once

#include <string>

#include <rapidjson/document.h>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/model/Partitions.h"
#include "platform/dataservice/read/model/VersionInfos.h"
#include "platform/dataservice/read/model/VersionResponse.h"
#include "platform/dataservice/read/model/VersionsResponse.h"

namespace tesk::dataservice::read::model {

// Readers of the data service's JSON records. The values come from outside:
// a member of a wrong type is treated as missing, and a value that is not an
// object leaves the model at its defaults.
void FromJson(const tesk::json::Value& value, Partition& partition);
void FromJson(const tesk::json::Value& value, Partitions& partitions);
void FromJson(const tesk::json::Value& value, VersionResponse& version);
void FromJson(const tesk::json::Value& value, VersionDependency& dependency);
void FromJson(const tesk::json::Value& value, VersionInfo& info);
void FromJson(const tesk::json::Value& value, VersionInfos& infos);
void FromJson(const tesk::json::Value& value, CatalogVersion& catalog_version);
void FromJson(const tesk::json::Value& value, CompatibleVersion& compatible_version);
void FromJson(const tesk::json::Value& value, VersionsResponse& versions);

// Writers of the records the caches keep. Strings are written in full, zero
// bytes included, so that reading the text back gives an equal record.
tesk::json::Value ToJson(const Partition& partition, tesk::json::Document::AllocatorType& allocator);
tesk::json::Value ToJson(const VersionResponse& version, tesk::json::Document::AllocatorType& allocator);

/// Parses `text` as exactly one JSON value, with nothing but whitespace after
/// it, without recursing per nesting level. False when it is not well-formed.
bool ParseJsonText(const std::string& text, tesk::json::Document& document);

/// The compact JSON text of a record.
std::string SerializeToJson(const Partition& partition);
std::string SerializeToJson(const VersionResponse& version);

}  // namespace tesk::dataservice::read::model
