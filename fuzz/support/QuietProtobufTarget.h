#pragma once

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <iostream>

namespace tesk::fuzz {

/// Ends the run at once where a target's own check fails, so the fuzzer keeps
/// the input.
inline void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

/// Silences protobuf's and the system's log output for the whole run: broken
/// inputs log on every execution, and printing would dominate the run time.
inline void Quiet() {
  static const bool quiet = [] {
    std::clog.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
}

}  // namespace tesk::fuzz
