/*
 * Parses the head of an HTTP/1.x request strictly and gives nothing at all if any part is
 * malformed. The head is split into lines, the request line is cut at its two spaces, and each
 * field line is checked before the few fields that matter to the connection or the body are read.
 * The head must come without its closing blank line. The pieces are views into the caller's text
 * until they are copied into the result.
 */
#include "tests/support/RequestHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace tesk::test {
namespace {

constexpr std::size_t kMaxMethodLength = 32;

// RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  // The character functions take an unsigned value; a negative char would be undefined behaviour,
  // hence the casts in the callers.
  if (std::isalnum(c) != 0) {
    return true;
  }
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return c < 0x80 && kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// Absolute form ("http://host/path"), as a client sends it to a proxy.
bool IsAbsoluteForm(std::string_view text) {
  // The scheme must be one or more letters; what follows "://" is left to IsTarget.
  const std::size_t separator = text.find("://");
  return separator != std::string_view::npos && separator > 0 &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(separator),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// Visible ASCII only: no blank, no control byte, nothing above 0x7e.
bool IsTarget(std::string_view text) {
  // A target such as example.com:443 is refused: it is neither "*", nor a path, nor absolute.
  if (text.empty() || (text != "*" && text.front() != '/' && !IsAbsoluteForm(text))) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f;
  });
}

// Field values: visible bytes, blanks and tabs; obs-text (0x80 and up) is
// tolerated as RFC 9110 allows.
bool IsFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, since std::equal would otherwise read past the end of a shorter
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
  // The largest number of 19 digits, 9999999999999999999, still fits 64 bits, so from_chars cannot
  // overflow. Signs, blanks and lists such as "5, 5" are refused.
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Splits at CRLF; a lone CR or LF anywhere makes the head malformed.
bool SplitLines(std::string_view head, std::vector<std::string_view>& lines) {
  // Each round pushes a line, so after success there is at least one, even for an empty head.
  // "a\r\r\nb" fails because its first line is "a\r". A head that ends in CRLF yields an empty
  // last line, which the parser refuses for its missing colon.
  while (true) {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return false;
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      return true;
    }
    head.remove_prefix(end + 2);
  }
}

}  // namespace

std::optional<RequestHead> ParseRequestHead(std::string_view head) {
  std::vector<std::string_view> lines;
  if (!SplitLines(head, lines)) {
    return std::nullopt;
  }
  const std::string_view request_line = lines.front();
  const std::size_t first_space = request_line.find(' ');
  if (first_space == std::string_view::npos) {
    return std::nullopt;
  }
  // Everything after the second space counts as the version, so a third space makes the version
  // comparison fail. Two spaces in a row give an empty target, which IsTarget refuses.
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = request_line.substr(second_space + 1);
  if (method.size() > kMaxMethodLength || !IsToken(method) || !IsTarget(target) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }

  RequestHead parsed;
  RecordedRequest& request = parsed.request;
  request.method = std::string(method);
  request.target = std::string(target);
  // "/a?b=1" gives "/a"; without a '?' find returns npos and the whole target is kept.
  request.path = request.target.substr(0, request.target.find('?'));
  std::optional<std::uint64_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // The name must be a token right up to the colon, which refuses "Host : a", an empty name and
    // a folded line that begins with a blank.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)) || !IsFieldValue(line)) {
      return std::nullopt;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameNameIgnoringCase(name, "Content-Length")) {
      const auto this_length = ParseLength(value);
      // A repeated Content-Length is accepted if the numbers agree, as 5 and 05 do; otherwise the
      // end of the body would be ambiguous.
      if (!this_length || (length && *length != *this_length)) {
        return std::nullopt;
      }
      length = this_length;
    } else if (SameNameIgnoringCase(name, "Transfer-Encoding")) {
      // The body's length is taken from Content-Length alone, so a request with a transfer coding
      // cannot be delimited and is refused.
      return std::nullopt;
    } else if (SameNameIgnoringCase(name, "Connection")) {
      // Once set, the flag is not cleared by a later Connection line.
      parsed.close = parsed.close || SameNameIgnoringCase(value, "close");
    } else if (SameNameIgnoringCase(name, "Expect")) {
      parsed.expect_continue = parsed.expect_continue || SameNameIgnoringCase(value, "100-continue");
    }
    // The line is kept as received, with its case and blanks, also for the fields read above.
    request.header_lines.emplace_back(line);
  }
  parsed.body_length = length.value_or(0);
  return parsed;
}

}  // namespace tesk::test
