#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tesk::http {

/// Reads an answer's header block: a status line, then "Name: value" lines,
/// each ended by "\n" or "\r\n". Everything in it comes from the server, so
/// the readers accept any bytes and treat what they cannot read as absent.
class ResponseHeaders {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  /// Keeps a view of `block`, which must outlive this object.
  explicit ResponseHeaders(std::string_view block) : block_(block) {}

  /// Calls `visit(name, value)` for every header line, in order; the status
  /// line and lines that are no header are skipped.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    std::string_view rest = block_;
    bool first = true;
    while (!rest.empty()) {
      const std::string_view line = NextLine(rest);
      if (!first) {
        if (const auto field = SplitLine(line)) {
          visit(field->first, field->second);
        }
      }
      first = false;
    }
  }

  /// The value of the first header named `name`, compared without case.
  std::optional<std::string_view> Find(std::string_view name) const;

  /// The status code of the status line; -1 when it cannot be read.
  std::int32_t StatusCode() const;
  /// The Content-Length; 0 when absent or unreadable.
  std::uint64_t ContentLength() const;
  /// The first byte position of the Content-Range; 0 when absent or unreadable.
  std::uint64_t ContentRangeOffset() const;

  /// Splits a header line at its first ':'. The value loses the blanks
  /// around it; the name must be non-empty and hold no blank.
  static std::optional<Field> SplitLine(std::string_view line);
  /// The three-digit code after the version of a status line; -1 otherwise.
  static std::int32_t ParseStatusCode(std::string_view status_line);
  /// A value of decimal digits only, as an unsigned 64-bit number; 0 otherwise.
  static std::uint64_t ParseContentLength(std::string_view value);
  /// The number that follows "bytes " ("bytes 10-19/100" gives 10; "bytes
  /// */100" gives 100); 0 when there is none or it does not fit.
  static std::uint64_t ParseContentRangeOffset(std::string_view value);

 private:
  /// Takes the first line off `rest`, without its line break.
  static std::string_view NextLine(std::string_view& rest);

  std::string_view block_;
};

}  // namespace tesk::http
