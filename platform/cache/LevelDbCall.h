#pragma once

#include <utility>

namespace tesk::cache {

/// Ends the process for the exception being handled, met where `where` (a
/// static text) called into leveldb or ran its work: one line to standard
/// error naming the cause and `where` ("<where>: out of memory
/// (std::bad_alloc), ending the process" for out of memory, written without
/// allocating), then an abort, as a crash does. Called only inside a catch
/// block.
[[noreturn]] void EndProcessForLevelDbThrow(const char* where) noexcept;

/// Runs `call`, one call into leveldb on an open database (or its work), and
/// answers what it answers. leveldb is built without exceptions: what
/// throws through its frames (out of memory where it allocates) runs no
/// cleanup there, and may leave the database's mutex held and its state
/// half-made, so that its next call or its close would wait for good.
/// Nothing can trust or close that database again, so a throw ends the
/// process at once (EndProcessForLevelDbThrow): the folders are then as
/// after a kill, which the caches survive.
template <typename Call>
decltype(auto) LevelDbCall(const char* where, Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    EndProcessForLevelDbThrow(where);
  }
}

}  // namespace tesk::cache
