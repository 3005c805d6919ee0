#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::authentication::json {

// Typed reads of an object's members. A member of the wrong type counts as
// absent: the service's answers are outside input, and RapidJSON's getters
// assert on a type mismatch.

inline std::optional<std::string> GetString(const tesk::json::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) {
    return std::nullopt;
  }
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

inline std::optional<std::int32_t> GetInt32(const tesk::json::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsInt()) {
    return std::nullopt;
  }
  return it->value.GetInt();
}

inline std::optional<std::uint32_t> GetUint32(const tesk::json::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsUint()) {
    return std::nullopt;
  }
  return it->value.GetUint();
}

// Whether no value lies deeper than `max_depth` levels. Walks with its own
// stack: writing a document back recurses, so depth is checked first.
inline bool DepthAtMost(const tesk::json::Value& root, std::size_t max_depth) {
  std::vector<std::pair<const tesk::json::Value*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > max_depth) {
      return false;
    }
    if (value->IsArray()) {
      for (const auto& element : value->GetArray()) {
        pending.emplace_back(&element, depth + 1);
      }
    } else if (value->IsObject()) {
      for (const auto& member : value->GetObject()) {
        pending.emplace_back(&member.value, depth + 1);
      }
    }
  }
  return true;
}

}  // namespace tesk::authentication::json
