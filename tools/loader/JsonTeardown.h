#pragma once

#include <exception>
#include <iterator>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorv::maps::ulvo {

/// Empties `value` from its leaves up without allocating, so that its own
/// destructor then allocates nothing either. nlohmann::json frees a value
/// with children through a work list on the heap; when memory has run out,
/// that list throws inside a destructor and ends the process.
void EmptyWithoutAllocating(nlohmann::json& value) noexcept;

/// Parses `text` into `value`, which must be null, and throws as
/// json::parse does. What the parser built stays in `value` should it throw
/// (out of memory), so that the caller's guard empties it: json::parse
/// would drop its own half-built value, allocating.
void ParseJsonInto(std::string_view text, nlohmann::json& value);

/// Makes `into`, which must be null, a copy of `from`, each child placed
/// before it is filled. json's own copy drops what it copied so far when
/// memory runs out in the middle, and that drop allocates inside a
/// destructor; here what was copied stays in `into`, for the caller's guard
/// to empty. Throws std::bad_alloc as the copy would. Recurses once per
/// level: for the loader's own features, a few levels deep.
void CopyInto(const nlohmann::json& from, nlohmann::json& into);

/// Guards a JSON value under construction: should the scope unwind, the
/// value is emptied without allocating before its destructor runs. Declare
/// it right after the value. Costs nothing on the way out of a scope that
/// did not fail.
class JsonUnwindGuard {
 public:
  explicit JsonUnwindGuard(nlohmann::json& value) noexcept
      : value_(value), exceptions_(std::uncaught_exceptions()) {}
  ~JsonUnwindGuard() {
    if (std::uncaught_exceptions() > exceptions_) {
      EmptyWithoutAllocating(value_);
    }
  }
  JsonUnwindGuard(const JsonUnwindGuard&) = delete;
  JsonUnwindGuard& operator=(const JsonUnwindGuard&) = delete;

 private:
  nlohmann::json& value_;
  int exceptions_;
};

/// Empties a JSON value that ends with its scope without allocating, on
/// every way out: a run that met out of memory and went on may still be at
/// its limit when the value is dropped. Declare it right after the value.
class JsonScopeRelease {
 public:
  explicit JsonScopeRelease(nlohmann::json& value) noexcept : value_(value) {}
  ~JsonScopeRelease() { EmptyWithoutAllocating(value_); }
  JsonScopeRelease(const JsonScopeRelease&) = delete;
  JsonScopeRelease& operator=(const JsonScopeRelease&) = delete;

 private:
  nlohmann::json& value_;
};

/// Puts what `make` builds under `key` of `object`, the key made first: a
/// built value never waits outside a guarded tree on an allocation that may
/// fail. `make` guards what it builds.
template <typename Make>
void SetBuilt(nlohmann::json& object, const char* key, Make&& make) {
  nlohmann::json& slot = object[key];
  slot = make();
}

/// Appends what `make` builds to `array`, the place made first.
template <typename Make>
void AppendBuilt(nlohmann::json& array, Make&& make) {
  nlohmann::json& slot = array.emplace_back();
  slot = make();
}

}  // namespace sorv::maps::ulvo
