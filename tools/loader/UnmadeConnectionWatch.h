#pragma once

#include <memory>
#include <string>

#include "platform/core/http/Network.h"

namespace sorv::maps::ulvo {

/// Notes the first request whose connection this process could not make (no
/// descriptor, thread or memory for it: the system's error that a network
/// reports in a send's outcome or a completion) among the requests sent
/// through the networks it watches. A peer that gives no answer is no such
/// request. The loader's engine keeps one per tile, so what it noted belongs
/// to that tile. Thread-safe: requests and completions may come from any
/// thread, also after the watch is gone.
class UnmadeConnectionWatch {
 public:
  UnmadeConnectionWatch();

  /// A network that sends through `network` and notes here. It holds
  /// `network` as its only owner does, and nothing of this watch but the
  /// note.
  std::shared_ptr<tesk::http::Network> Watch(std::shared_ptr<tesk::http::Network> network) const;

  /// The system's reason for the first connection this process could not
  /// make ("Too many open files"), or "" when it made every one it tried.
  std::string Reason() const;

  struct Note;

 private:
  std::shared_ptr<Note> note_;
};

}  // namespace sorv::maps::ulvo
