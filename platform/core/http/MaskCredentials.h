#pragma once

#include <string>

namespace tesk::http {

/// The URL as it may appear in a log line. The password of its user
/// information ("scheme://user:password@host") shows as "***", and the value
/// of every "app_id=", "app_code=" and "apiKey=" parameter of its query is
/// replaced by as many '*': every character after the name up to the next
/// '&' or the end. Parameter names match case-sensitively, also at the end of
/// a longer name; elsewhere the text before the '?' is left alone.
std::string MaskCredentials(std::string url);

}  // namespace tesk::http
