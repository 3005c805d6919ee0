#pragma once

#include <google/protobuf/arena.h>

#include <vector>

namespace tesk::bench {

/// An arena whose first block is the same large buffer every time, so that a
/// decode per run fills a fresh arena without the kernel's page faults in the
/// figures.
class ScratchArena {
 public:
  explicit ScratchArena(std::vector<char>& block) : arena_(Options(block)) {}
  google::protobuf::Arena* get() { return &arena_; }

 private:
  static google::protobuf::ArenaOptions Options(std::vector<char>& block) {
    google::protobuf::ArenaOptions options;
    options.initial_block = block.data();
    options.initial_block_size = block.size();
    return options;
  }
  google::protobuf::Arena arena_;
};

}  // namespace tesk::bench
