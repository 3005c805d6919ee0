#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk::localplatform {

/// Decodes every "%XX" of `text` once; other bytes stay. Nothing when a "%"
/// is not followed by two hexadecimal digits. "+" stays "+": the system's
/// clients encode blanks as "%20".
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace tesk::localplatform
