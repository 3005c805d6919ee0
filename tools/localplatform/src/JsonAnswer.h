#pragma once

#include <cstdint>
#include <string>

#include "platform/core/utils/JsonWriter.h"
#include "tests/support/LoopbackAnswer.h"

namespace tesk::localplatform::detail {

using JsonWriter = tesk::json::Writer;

inline void WriteString(JsonWriter& writer, const std::string& text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

/// A JSON answer with the buffer's text as body.
inline test::LoopbackAnswer JsonAnswer(int status, const tesk::json::StringBuffer& buffer) {
  return test::LoopbackAnswer(status, std::string(buffer.GetString(), buffer.GetSize()))
      .Header("Content-Type", "application/json");
}

/// {"errorCode": code, "message": message}, the account service's error form,
/// also used for the small bodies of the other services' refusals.
inline test::LoopbackAnswer ErrorAnswer(int status, std::int64_t code, const std::string& message) {
  tesk::json::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("errorCode");
  writer.Int64(code);
  writer.Key("message");
  WriteString(writer, message);
  writer.EndObject();
  return JsonAnswer(status, buffer);
}

}  // namespace tesk::localplatform::detail
