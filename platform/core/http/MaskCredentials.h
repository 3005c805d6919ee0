#pragma once

#include <string>

namespace tesk::http {

/// The URL with the value of every "app_id=", "app_code=" and "apiKey="
/// parameter of its query replaced by as many '*': every character after the
/// name up to the next '&' or the end. Names match case-sensitively, also at
/// the end of a longer name; text before the '?' is left alone, and so is a
/// URL without one.
std::string MaskCredentials(std::string url);

}  // namespace tesk::http
