#pragma once

#include <google/protobuf/message.h>

namespace mervane::internal {

/// Destroys a message only when no arena owns it; messages on an arena are
/// left to the arena.
struct ArenaAwareDeleter {
  void operator()(google::protobuf::Message* message) const {
    if (message != nullptr && message->GetArena() == nullptr) {
      delete message;
    }
  }
};

}  // namespace mervane::internal
