#include "platform/core/client/ParseApis.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::client {
namespace {

// A lookup answer comes from outside: every type is checked before it is
// read, as RapidJSON's getters assert on a wrong one.
std::string StringMember(const tesk::json::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) {
    return std::string();
  }
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

// The "parameters" object; empty unless it is an object of strings.
Api::Parameters ParametersMember(const tesk::json::Value& object) {
  const auto member = object.FindMember("parameters");
  if (member == object.MemberEnd() || !member->value.IsObject()) {
    return {};
  }
  Api::Parameters parameters;
  for (const auto& parameter : member->value.GetObject()) {
    if (!parameter.value.IsString()) {
      return {};
    }
    // A later pair with the same name replaces the earlier value.
    parameters[std::string(parameter.name.GetString(), parameter.name.GetStringLength())] =
        std::string(parameter.value.GetString(), parameter.value.GetStringLength());
  }
  return parameters;
}

}  // namespace

ApisResponse ParseApis(const std::string& body, std::optional<std::int32_t> max_age) {
  tesk::json::Document document;
  rapidjson::MemoryStream stream(body.data(), body.size());
  // Iterative: a deeply nested answer cannot exhaust the stack. The parser
  // stops after the root, so that the rest is checked here: the reader would
  // take a NUL byte for the end of the text.
  document.ParseStream<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream);
  const bool only_whitespace_follows =
      std::all_of(body.begin() + static_cast<std::ptrdiff_t>(stream.Tell()), body.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (document.HasParseError() || !only_whitespace_follows || !(document.IsArray() || document.IsObject())) {
    return ApiError(ErrorCode::kUnknown, "Fail parsing response.");
  }
  ApisResult result;
  result.max_age = max_age;
  if (document.IsArray()) {
    for (const auto& element : document.GetArray()) {
      if (!element.IsObject()) {
        continue;
      }
      result.apis.emplace_back(StringMember(element, "api"), StringMember(element, "version"),
                               StringMember(element, "baseURL"), ParametersMember(element));
    }
  }
  return result;
}

}  // namespace tesk::client
