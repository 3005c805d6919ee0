/*
 * Turns the text of a partition list answer into model::Partitions, after checking it element by
 * element. ParsePartitions parses the body, finds the list and runs RefusedMetadata on each object
 * that names its partition; the first reason found ends the call with an error. The checks hand
 * back a reason as text, and no value means the element passes, so the quad-tree index build can
 * use RefusedMetadata with error texts of its own. Nothing is kept between calls.
 */
#include "platform/dataservice/read/src/MetadataAnswer.h"

#include <algorithm>
#include <string_view>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/InvalidAnswer.h"
#include "platform/dataservice/read/model/JsonModels.h"

namespace tesk::dataservice::read::metadata_answer {
namespace {

constexpr std::size_t kMaxCrcDigits = 8;

// Passing the length keeps a NUL inside the JSON string visible; a view made from the pointer
// alone would stop there. The view points into the value and must not outlive its document.
std::string_view Text(const tesk::json::Value& value) { return {value.GetString(), value.GetStringLength()}; }

bool IsHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<std::string> Refused(const char* name, const char* why) {
  return std::string("\"") + name + "\" " + why;
}

}  // namespace

// RapidJSON requires an object for FindMember, so callers test IsObject first. The pointer refers
// into the document and ends with it.
const tesk::json::Value* Member(const tesk::json::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool IsCrc(std::string_view text) { return text.size() <= kMaxCrcDigits && IsHex(text); }

bool IsChecksum(std::string_view text) { return IsHex(text); }

std::optional<std::string> RefusedMetadata(const tesk::json::Value& element) {
  const tesk::json::Value* handle = Member(element, "dataHandle");
  if (handle == nullptr) {
    return Refused("dataHandle", "is missing");
  }
  // Index records store the handle as NUL-terminated text, so a NUL inside it would cut it short
  // and shift the fields that follow.
  if (!handle->IsString() || handle->GetStringLength() == 0 ||
      Text(*handle).find('\0') != std::string_view::npos) {
    return Refused("dataHandle", "is not a data handle");
  }
  const tesk::json::Value* crc = Member(element, "crc");
  if (crc != nullptr && (!crc->IsString() || !IsCrc(Text(*crc)))) {
    return Refused("crc", "is not 1 to 8 hex digits");
  }
  const tesk::json::Value* checksum = Member(element, "checksum");
  if (checksum != nullptr && (!checksum->IsString() || !IsChecksum(Text(*checksum)))) {
    return Refused("checksum", "is not hex digits");
  }
  for (const char* name : {"dataSize", "compressedDataSize", "version"}) {
    const tesk::json::Value* number = Member(element, name);
    // IsInt64 has to come before GetInt64. It turns away 1.5, the string "12" and numbers above
    // the int64 range, while an absent member passes.
    if (number != nullptr && (!number->IsInt64() || number->GetInt64() < 0)) {
      return Refused(name, "is not an integer of 0 or more");
    }
  }
  return std::nullopt;
}

client::ApiResponse<model::Partitions, client::ApiError> ParsePartitions(std::stringstream& body) {
  tesk::json::Document document;
  if (!model::ParseJsonText(body.str(), document) || !(document.IsObject() || document.IsArray())) {
    return client::ApiError(client::ErrorCode::kUnknown, "Fail parsing response.");
  }
  // An array root gets past the parse check but has no members to look up, so it ends below as an
  // invalid answer, not as a parse failure.
  const tesk::json::Value* list = document.IsObject() ? Member(document, "partitions") : nullptr;
  if (list == nullptr || !list->IsArray()) {
    return InvalidAnswerError("partition list without a \"partitions\" array");
  }
  rapidjson::SizeType index = 0;
  for (const auto& element : list->GetArray()) {
    std::optional<std::string> refused;
    const tesk::json::Value* partition = element.IsObject() ? Member(element, "partition") : nullptr;
    if (!element.IsObject()) {
      refused = std::string("is not an object");
    } else if (partition == nullptr) {
      refused = Refused("partition", "is missing");
    } else if (!partition->IsString() || partition->GetStringLength() == 0) {
      refused = Refused("partition", "is not a partition name");
    } else {
      refused = RefusedMetadata(element);
    }
    // The index counts from 0: a third element without a name gives: partition list, element 2:
    // "partition" is missing.
    if (refused) {
      return InvalidAnswerError("partition list, element " + std::to_string(index) + ": " + *refused);
    }
    ++index;
  }
  // Filled after the loop has passed each element, so a bad element never leaves a partial result.
  // An empty array gets here too.
  model::Partitions partitions;
  model::FromJson(document, partitions);
  return partitions;
}

}  // namespace tesk::dataservice::read::metadata_answer
