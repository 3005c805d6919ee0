#include "tools/loader/FeatureFilter.h"

#include <array>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/JsonTeardown.h"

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

// Whether every ")" closes an earlier "(" and every "(" is closed.
bool ParenthesesBalance(std::string_view text) {
  int depth = 0;
  for (const char c : text) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

// Whether the "(" at `open` is closed by the text's last character.
bool ClosedAtTheEnd(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    if (text[at] == '(') {
      ++depth;
    } else if (text[at] == ')' && --depth == 0) {
      return at + 1 == text.size();
    }
  }
  return false;
}

bool IsOperatorCharacter(char c) { return c == '<' || c == '>' || c == '='; }

// A condition whose text no one can mean is refused rather than run as one
// that matches nothing: its parentheses do not balance, its key is empty or
// holds a character of the filter's own syntax (a mistyped group such as
// "XOR(a=1)" or "or(a=1)", an operator such as "a<>1"), or its value begins
// with an operator ("a==1", "a=>5").
FilterNode ParseCondition(const std::string& trimmed) {
  FilterCondition condition = ParseFilterCondition(trimmed);
  if (!ParenthesesBalance(trimmed)) {
    throw std::runtime_error("the parentheses do not balance in '" + trimmed + "'");
  }
  if (condition.key.empty()) {
    throw std::runtime_error("the condition '" + trimmed + "' has no key");
  }
  for (const char c : condition.key) {
    if (c == '(' || c == ')' || c == ',' || c == ';' || IsOperatorCharacter(c)) {
      std::string reason = "the key '" + condition.key + "' holds '" + std::string(1, c) + "'";
      if (c == '(' || c == ')') {
        reason += "; groups are written AND(...) and OR(...), their members joined by ','";
      }
      throw std::runtime_error(reason);
    }
  }
  if (!condition.value.empty() && IsOperatorCharacter(condition.value.front())) {
    throw std::runtime_error("the value '" + condition.value + "' of '" + trimmed + "' begins with '" +
                             condition.value.front() + "'");
  }
  FilterNode node;
  node.kind = FilterNodeKind::kCondition;
  node.key = std::move(condition.key);
  node.op = std::move(condition.op);
  node.value = std::move(condition.value);
  return node;
}

FilterNode ParseAtDepth(const std::string& text, int depth) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    throw std::runtime_error("Empty expression");
  }
  std::optional<FilterNodeKind> group;
  std::size_t prefix = 0;
  if (StartsWith(trimmed, "AND(") && ClosedAtTheEnd(trimmed, 3)) {
    group = FilterNodeKind::kAnd;
    prefix = 4;
  } else if (StartsWith(trimmed, "OR(") && ClosedAtTheEnd(trimmed, 2)) {
    group = FilterNodeKind::kOr;
    prefix = 3;
  }
  if (!group) {
    return ParseCondition(trimmed);
  }
  if (depth >= kMaxFilterDepth) {
    throw std::runtime_error("Filter groups nested too deeply");
  }
  FilterNode node;
  node.kind = *group;
  const std::string_view inner = std::string_view(trimmed).substr(prefix, trimmed.size() - prefix - 1);
  for (const std::string& member : SplitMembers(inner)) {
    node.members.push_back(ParseAtDepth(member, depth + 1));
  }
  return node;
}

// A JSON number, or a string that is one decimal number as a whole ("1abc"
// and "0x1" are texts); nothing for anything else or a value beyond a double.
std::optional<double> ReadNumber(const json& value) {
  if (value.is_number()) {
    return value.get<double>();
  }
  if (value.is_string() && IsDecimalNumber(value.get_ref<const std::string&>())) {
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

// Whether `boolean` is a JSON boolean and `text` a string that names its
// value, "true" or "false" in any case.
bool BooleanNamed(const json& boolean, const json& text) {
  if (!boolean.is_boolean() || !text.is_string()) {
    return false;
  }
  const std::string name = AsciiLower(text.get<std::string>());
  return (name == "true" && boolean.get<bool>()) || (name == "false" && !boolean.get<bool>());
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
  // Built in place under a guard: a value dropped half built while memory
  // is short would allocate in its destructor.
  json object = json::object();
  JsonUnwindGuard guard(object);
  if (node.kind == FilterNodeKind::kCondition) {
    object["key"] = node.key;
    object["op"] = node.op;
    object["value"] = node.value;
    return object;
  }
  json& members = object[node.kind == FilterNodeKind::kAnd ? "and" : "or"];
  members = json::array();
  for (const FilterNode& member : node.members) {
    AppendBuilt(members, [&member] { return FilterNodeToJson(member); });
  }
  return object;
}

json ParseFilterDocument(const std::string& filter) {
  json conditions = json::array();
  JsonUnwindGuard guard(conditions);
  std::size_t start = 0;
  while (start <= filter.size()) {
    const std::size_t cut = filter.find(';', start);
    const std::size_t end = cut == std::string::npos ? filter.size() : cut;
    const std::string piece = filter.substr(start, end - start);
    if (!piece.empty()) {
      try {
        const FilterNode node = ParseFilterExpression(piece);
        AppendBuilt(conditions, [&node] { return FilterNodeToJson(node); });
      } catch (const std::bad_alloc&) {
        // A shortage, not a filter no one can mean.
        throw;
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
    if (BooleanNamed(a, b) || BooleanNamed(b, a)) {
      return true;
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
