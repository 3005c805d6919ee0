#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace tesk::logging {

/// The calling thread's log context: an immutable map of key/value texts that
/// follows a request's work across threads. A map is never changed once
/// installed; a component that adds keys installs a new map.
class LogContext {
 public:
  using Map = std::unordered_map<std::string, std::string>;
  using Ptr = std::shared_ptr<const Map>;

  /// The calling thread's current context (empty when it has none).
  static Ptr GetCurrent();

  /// The value stored under `key` in the current context, or an empty text
  /// when there is no context, the key is empty or absent.
  static const std::string& GetValue(const std::string& key);

 private:
  friend class ScopedLogContext;
  static void SetCurrent(Ptr context);
};

}  // namespace tesk::logging
