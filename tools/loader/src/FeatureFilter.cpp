#include "tools/loader/FeatureFilter.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) {
    ++begin;
  }
  while (end > begin && IsTrimmed(text[end - 1])) {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Cuts a group's inner text at "," and ";" outside nested parentheses; the
// depth may go below 0 and then separators count only when it is back at 0.
std::vector<std::string> SplitMembers(std::string_view inner) {
  std::vector<std::string> members;
  std::string current;
  int depth = 0;
  for (const char c : inner) {
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
    if (depth == 0 && (c == ',' || c == ';')) {
      if (!current.empty()) {
        members.push_back(std::move(current));
      }
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) {
    members.push_back(std::move(current));
  }
  return members;
}

FilterNode ParseAtDepth(const std::string& text, int depth) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    throw std::runtime_error("Empty expression");
  }
  std::optional<FilterNodeKind> group;
  std::size_t prefix = 0;
  if (StartsWith(trimmed, "AND(") && trimmed.back() == ')') {
    group = FilterNodeKind::kAnd;
    prefix = 4;
  } else if (StartsWith(trimmed, "OR(") && trimmed.back() == ')') {
    group = FilterNodeKind::kOr;
    prefix = 3;
  }
  FilterNode node;
  if (!group) {
    FilterCondition condition = ParseFilterCondition(trimmed);
    node.kind = FilterNodeKind::kCondition;
    node.key = std::move(condition.key);
    node.op = std::move(condition.op);
    node.value = std::move(condition.value);
    return node;
  }
  if (depth >= kMaxFilterDepth) {
    throw std::runtime_error("Filter groups nested too deeply");
  }
  node.kind = *group;
  const std::string_view inner = std::string_view(trimmed).substr(prefix, trimmed.size() - prefix - 1);
  for (const std::string& member : SplitMembers(inner)) {
    node.members.push_back(ParseAtDepth(member, depth + 1));
  }
  return node;
}

// The text-to-double rule of the number lists: leading white space, the
// longest numeric prefix; nothing for no prefix or a value out of range.
std::optional<double> ReadNumber(const json& value) {
  if (value.is_number()) {
    return value.get<double>();
  }
  if (value.is_string()) {
    try {
      return std::stod(value.get_ref<const std::string&>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string CompactText(const json& value) {
  // Replacing bytes that are not UTF-8 keeps the evaluation free of throws.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool MemberHolds(const json& feature, const json& member, int depth);

bool GroupHolds(const json& feature, const json& members, bool all, int depth) {
  if (!members.is_array() || depth > kMaxFilterDepth) {
    return false;
  }
  for (const json& member : members) {
    if (MemberHolds(feature, member, depth + 1) != all) {
      return !all;
    }
  }
  return all;
}

// A member that is itself a group is evaluated as that group; any other
// member is a condition.
bool MemberHolds(const json& feature, const json& member, int depth) {
  if (member.is_object()) {
    if (const auto all = member.find("and"); all != member.end()) {
      return GroupHolds(feature, *all, true, depth);
    }
    if (const auto any = member.find("or"); any != member.end()) {
      return GroupHolds(feature, *any, false, depth);
    }
  }
  return ConditionMatches(feature, member);
}

}  // namespace

FilterNode ParseFilterExpression(const std::string& text) { return ParseAtDepth(text, 0); }

FilterCondition ParseFilterCondition(const std::string& text) {
  static constexpr std::array<std::string_view, 5> kOperators = {">=", "<=", "=", ">", "<"};
  for (const std::string_view op : kOperators) {
    const std::size_t at = text.find(op);
    if (at != std::string::npos) {
      return FilterCondition{Trim(std::string_view(text).substr(0, at)), std::string(op),
                             Trim(std::string_view(text).substr(at + op.size()))};
    }
  }
  throw std::runtime_error("Invalid condition: " + text);
}

json FilterNodeToJson(const FilterNode& node) {
  if (node.kind == FilterNodeKind::kCondition) {
    return json{{"key", node.key}, {"op", node.op}, {"value", node.value}};
  }
  json members = json::array();
  for (const FilterNode& member : node.members) {
    members.push_back(FilterNodeToJson(member));
  }
  return json{{node.kind == FilterNodeKind::kAnd ? "and" : "or", std::move(members)}};
}

json ParseFilterDocument(const std::string& filter) {
  json conditions = json::array();
  std::size_t start = 0;
  while (start <= filter.size()) {
    const std::size_t cut = filter.find(';', start);
    const std::size_t end = cut == std::string::npos ? filter.size() : cut;
    const std::string piece = filter.substr(start, end - start);
    if (!piece.empty()) {
      try {
        conditions.push_back(FilterNodeToJson(ParseFilterExpression(piece)));
      } catch (const std::exception& error) {
        throw std::runtime_error("Invalid filter: '" + piece + "' (" + error.what() + ")");
      }
    }
    if (cut == std::string::npos) {
      break;
    }
    start = cut + 1;
  }
  return conditions;
}

bool FeatureMatchesFilter(const json& feature, const json& filter) {
  if (!filter.is_array()) {
    return false;
  }
  for (const json& element : filter) {
    if (!MemberHolds(feature, element, 0)) {
      return false;
    }
  }
  return true;
}

bool ConditionMatches(const json& feature, const json& condition) {
  if (!condition.is_object()) {
    return false;
  }
  const auto key = condition.find("key");
  const auto op = condition.find("op");
  const auto value = condition.find("value");
  if (key == condition.end() || op == condition.end() || value == condition.end() || !key->is_string() ||
      !op->is_string()) {
    return false;
  }
  const std::string& name = key->get_ref<const std::string&>();
  const std::string& op_text = op->get_ref<const std::string&>();
  if (!feature.is_object()) {
    return false;
  }
  const auto properties = feature.find("properties");
  if (properties == feature.end() || !properties->is_object()) {
    return false;
  }
  if (const auto own = properties->find(name); own != properties->end() && CompareFilterValues(*own, op_text, *value)) {
    return true;
  }
  const auto attributes = properties->find("attributes");
  if (attributes == properties->end() || !attributes->is_array()) {
    return false;
  }
  for (const json& attribute : *attributes) {
    if (!attribute.is_object()) {
      continue;
    }
    if (const auto member = attribute.find(name);
        member != attribute.end() && CompareFilterValues(*member, op_text, *value)) {
      return true;
    }
  }
  return false;
}

bool CompareFilterValues(const json& a, const std::string& op, const json& b) {
  const std::optional<double> left = ReadNumber(a);
  const std::optional<double> right = ReadNumber(b);
  if (op == "=") {
    if (left && right) {
      return *left == *right;
    }
    if (a.is_string() && b.is_string()) {
      return AsciiLower(a.get<std::string>()) == AsciiLower(b.get<std::string>());
    }
    return CompactText(a) == CompactText(b);
  }
  if (!left || !right) {
    return false;
  }
  if (op == ">") {
    return *left > *right;
  }
  if (op == "<") {
    return *left < *right;
  }
  if (op == ">=") {
    return *left >= *right;
  }
  if (op == "<=") {
    return *left <= *right;
  }
  return false;
}

}  // namespace sorv::maps::ulvo
