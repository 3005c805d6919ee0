#pragma once

namespace Zq::Zellgard {

/// The library's error reporter: formats printf-style, keeps at most the
/// first 1023 characters and logs them at warning level under "F8".
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Zq::Zellgard
