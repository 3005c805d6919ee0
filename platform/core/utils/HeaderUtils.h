#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/http/Headers.h"

namespace tesk::utils {

/// True when `text` from `offset` to its end equals `other` without regard to
/// case; false when the offset lies beyond the text.
bool EqualsIgnoreCase(const std::string& text, const std::string& other, std::size_t offset = 0);

/// The first position at or after `start` where `other` occurs in `text`
/// without regard to case; none for an empty or longer `other`.
std::optional<std::size_t> FindIgnoreCase(const std::string& text, const std::string& other, std::size_t start = 0);

/// True when `text` holds CR, LF or NUL: as a header name or value it would
/// end its line early and add lines of its own, so it is never sent.
bool HoldsLineBreakOrNul(std::string_view text);

/// Removes the first "User-Agent" header (any case) and answers its value;
/// the other headers keep their order. Empty when there is none.
std::string ExtractUserAgent(http::Headers& headers);

}  // namespace tesk::utils
