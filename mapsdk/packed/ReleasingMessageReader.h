#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "mapsdk/packed/ArenaAwareDeleter.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

using OwnedMessage = std::unique_ptr<google::protobuf::Message, ArenaAwareDeleter>;

/// Hands out the children of one message column in order, releasing each from
/// the vector that owns them. Asked for more children than the vector holds,
/// it answers false.
class ReleasingMessageReader final : public ValueReader<google::protobuf::Message*> {
 public:
  explicit ReleasingMessageReader(std::vector<OwnedMessage>* children) : children_(children) {}

  bool Init(google::protobuf::io::CodedInputStream* /*stream*/, int /*length*/) override { return true; }

  bool Next(google::protobuf::Message** out) override {
    if (AtEnd()) {
      return false;
    }
    *out = (*children_)[cursor_++].release();
    return true;
  }

  bool AtEnd() override { return cursor_ >= children_->size(); }

 private:
  std::vector<OwnedMessage>* children_;
  std::size_t cursor_ = 0;
};

}  // namespace mervane::internal
