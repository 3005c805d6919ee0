#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/model/Partitions.h"

namespace tesk::dataservice::read::metadata_answer {

// The checks that a metadata answer passes before anything of it is taken
// (and so cached): the members the platform's answer always carries, with
// the types and values the reader needs. Unknown members are allowed.

// The member `name` of `object`, or null.
const tesk::json::Value* Member(const tesk::json::Value& object, const char* name);

// A crc as the platform writes it: 1 to 8 hex digits.
bool IsCrc(std::string_view text);

// A checksum as the platform writes it: hex digits.
bool IsChecksum(std::string_view text);

// Why the partition metadata members of `element` (an object of a
// partition list or a quad-tree answer) cannot be taken, or nothing: a
// non-empty string "dataHandle" without NUL bytes; where present, a "crc"
// of 1 to 8 hex digits, a "checksum" of hex digits, and "dataSize",
// "compressedDataSize" and "version" as integers that are not negative.
std::optional<std::string> RefusedMetadata(const tesk::json::Value& element);

// A 200 answer of a partition list: "Fail parsing response." for a body
// that is not one JSON object or array, as every model's reader answers;
// InvalidAnswerError for a document without a "partitions" array of
// objects that each name their partition and pass RefusedMetadata.
client::ApiResponse<model::Partitions, client::ApiError> ParsePartitions(std::stringstream& body);

}  // namespace tesk::dataservice::read::metadata_answer
