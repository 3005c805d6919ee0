#include "platform/core/client/ParseApis.h"

#include <rapidjson/document.h>

#include <utility>

namespace tesk::client {
namespace {

// A lookup answer comes from outside: every type is checked before it is
// read, as RapidJSON's getters assert on a wrong one.
std::string StringMember(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) {
    return std::string();
  }
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

// The "parameters" object; empty unless it is an object of strings.
Api::Parameters ParametersMember(const rapidjson::Value& object) {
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
  rapidjson::Document document;
  // Iterative: a deeply nested answer cannot exhaust the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (document.HasParseError() || !(document.IsArray() || document.IsObject())) {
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
