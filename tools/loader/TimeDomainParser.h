#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorv::maps::ulvo {

enum class TimeDomainTokenKind : std::int32_t {
  kOperator = 0,
  kTerm = 1,
  kEnd = 2,
};

/// One token of a time-domain string: an operator character ("!", "-", "*",
/// "+"), a term text (a word or the first piece of a group), or the end.
struct TimeDomainToken {
  TimeDomainTokenKind kind = TimeDomainTokenKind::kEnd;
  char op = '\0';
  std::string term;
};

/// The cursor over one time-domain string. Characters that start no token
/// are skipped; a group "(…)" does not nest and may be followed by a "{…}"
/// that is dropped. Character classes are ASCII whatever the locale.
/// A parser serves one call on one thread.
class TimeDomainParser {
 public:
  explicit TimeDomainParser(std::string text);

  /// The next token; the cursor moves past it.
  TimeDomainToken NextToken();
  /// The run of letters, digits and "_" at the cursor (which stands on a
  /// letter or digit).
  TimeDomainToken ReadWord();
  /// The group at the cursor (which stands on "("): its text up to the first
  /// ")" or the end, trimmed and cut before the first "," or white space.
  TimeDomainToken ReadGroup();

  void SkipWhiteSpace();
  bool AtEnd() const { return position_ >= text_.size(); }
  /// Moves the cursor to the end, so nothing more is read.
  void SkipToEnd() { position_ = text_.size(); }

 private:
  std::string text_;
  std::size_t position_ = 0;
};

}  // namespace sorv::maps::ulvo
