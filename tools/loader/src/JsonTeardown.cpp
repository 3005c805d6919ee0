#include "tools/loader/JsonTeardown.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;

bool HasChildren(const json& value) { return (value.is_array() || value.is_object()) && !value.empty(); }

json& LastChild(json& value) {
  return value.is_array() ? value.back() : std::prev(value.get_ref<json::object_t&>().end())->second;
}

// Neither pop_back nor a map's erase allocates; the child removed has no
// children, so its destructor allocates nothing.
void RemoveLastChild(json& value) {
  if (value.is_array()) {
    value.get_ref<json::array_t&>().pop_back();
  } else {
    auto& object = value.get_ref<json::object_t&>();
    object.erase(std::prev(object.end()));
  }
}

}  // namespace

void ParseJsonInto(std::string_view text, json& value) {
  // The parser json::parse runs, over the caller's value.
  nlohmann::detail::json_sax_dom_parser<json> builder(value, true);
  json::sax_parse(text, &builder);
}

void CopyInto(const json& from, json& into) {
  if (from.is_object()) {
    into = json::object();
    for (const auto& [key, child] : from.get_ref<const json::object_t&>()) {
      CopyInto(child, into[key]);
    }
  } else if (from.is_array()) {
    into = json::array();
    for (const json& child : from) {
      CopyInto(child, into.emplace_back());
    }
  } else {
    // Nothing nested: a copy that fails leaves `into` as it was.
    into = from;
  }
}

void EmptyWithoutAllocating(json& value) noexcept {
  // Walks down to a deepest last child each time instead of keeping a work
  // list (that would allocate) or recursing (a parsed document may nest
  // deeper than the stack allows).
  while (HasChildren(value)) {
    json* parent = &value;
    json* child = &LastChild(value);
    while (HasChildren(*child)) {
      parent = child;
      child = &LastChild(*child);
    }
    RemoveLastChild(*parent);
  }
}

}  // namespace sorv::maps::ulvo
