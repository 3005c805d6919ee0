#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The feature filter of the loader's third argument: its text grammar, the
// tree the parser makes of one expression, that tree's JSON form (which the
// GeoJSON writer receives), and the test of one GeoJSON feature against the
// whole filter document.
//
// An expression is a condition "key op value" (op one of ">=", "<=", "=",
// ">", "<", tried in that order), or a group "AND(…)" / "OR(…)" whose
// members are separated by "," (or ";", which the loader's argument never
// leaves inside a group) at their own depth. Groups nest up to
// kMaxFilterDepth levels, and nested groups are evaluated as groups. Keys
// name the GeoJSON features' properties.
//
// Parsing raises std::runtime_error on bad text, and on text that parses
// but that no one can mean (see ParseFilterExpression); evaluation never
// throws and counts a value that is no number as failing a numeric
// comparison.
namespace sorv::maps::ulvo {

enum class FilterNodeKind : std::int32_t {
  kAnd = 0,
  kOr = 1,
  kCondition = 2,
};

/// One parsed expression: a group with its members in text order, or a
/// condition with its key, operator and value.
struct FilterNode {
  FilterNodeKind kind = FilterNodeKind::kCondition;
  std::vector<FilterNode> members;
  std::string key;
  std::string op;
  std::string value;
};

/// A condition's three parts, each trimmed; key and value may be empty.
struct FilterCondition {
  std::string key;
  std::string op;
  std::string value;
};

/// The deepest nesting of groups that ParseFilterExpression accepts (a
/// group inside a group inside a group is depth 3).
constexpr int kMaxFilterDepth = 32;

/// Parses one expression. A text is a group only when it begins with
/// "AND(" or "OR(" (in capitals) and that parenthesis closes at its end.
/// Raises "Empty expression" for text that is empty after trimming (also a
/// group member of white space only), "Invalid condition: " + text for a
/// condition without an operator, and "Filter groups nested too deeply" past
/// kMaxFilterDepth. Also raises, with the reason, for a condition (top level
/// or group member) whose parentheses do not balance, whose key is empty or
/// holds "(", ")", ",", ";", "<", ">" or "=", or whose value begins with
/// "<", ">" or "=": so "AND(a=1", "XOR(a=1)", "or(a=1)", "=5", "a<>1",
/// "a==1" and "a=>5" are refused. A value may be empty.
FilterNode ParseFilterExpression(const std::string& text);

/// Splits at the first occurrence of the first operator found, and nothing
/// more: the checks of ParseFilterExpression are not made here. Raises
/// "Invalid condition: " + text when there is no operator.
FilterCondition ParseFilterCondition(const std::string& text);

/// {"key": …, "op": …, "value": …} for a condition (all strings), {"and":
/// [...]} or {"or": [...]} for a group.
nlohmann::json FilterNodeToJson(const FilterNode& node);

/// The filter document of the loader's filter argument: the text is cut at
/// every ";" (so a group written with ";" falls apart into pieces whose
/// parentheses do not balance, and is refused) and each non-empty piece
/// becomes one expression's JSON form, in text order. Raises "Invalid filter: '" + piece + "' (" + reason + ")" for
/// the first piece that does not parse.
nlohmann::json ParseFilterDocument(const std::string& filter);

/// Whether `feature` passes every element of the filter document (an array;
/// anything else passes nothing). An empty array passes every feature.
bool FeatureMatchesFilter(const nlohmann::json& feature, const nlohmann::json& filter);

/// Whether the feature's "properties" member named by the condition's key,
/// or failing that the same member of one element of
/// "properties"."attributes", compares true.
bool ConditionMatches(const nlohmann::json& feature, const nlohmann::json& condition);

/// Compares the feature's value `a` with the condition's value `b`: "=" as
/// numbers when both read as numbers, else as texts ignoring ASCII case when
/// both are strings, else true for a JSON boolean and a string "true" or
/// "false" (in any case) that names it, else by their compact JSON texts;
/// the other operators only as numbers. A string reads as a number only
/// when it is one decimal number as a whole (IsDecimalNumber), so "1abc" is
/// a text that equals no number.
bool CompareFilterValues(const nlohmann::json& a, const std::string& op, const nlohmann::json& b);

}  // namespace sorv::maps::ulvo
