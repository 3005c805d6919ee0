/*
 * Turns a compact prefix-notation time expression into readable English. FormatTimeDomain walks
 * one parser over the text and joins the expressions it finds; ParseAtDepth calls itself for the
 * operands of an operator, and FormatTimeDomainTerm words the single terms. All levels share the
 * parser's position, so the order of calls decides which operand is which. Empty text doubles as
 * the sign that nothing more was read.
 */
#include "tools/loader/TimeDomainText.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace sorv::maps::ulvo {
namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

const std::unordered_map<std::string, std::string> kMonthNames = {
    {"M1", "Jan"}, {"M2", "Feb"}, {"M3", "Mar"}, {"M4", "Apr"},  {"M5", "May"},  {"M6", "Jun"},
    {"M7", "Jul"}, {"M8", "Aug"}, {"M9", "Sep"}, {"M10", "Oct"}, {"M11", "Nov"}, {"M12", "Dec"},
};

const std::unordered_map<std::string, std::string> kWeekdayNames = {
    {"d1", "Mon"}, {"d2", "Tue"}, {"d3", "Wed"}, {"d4", "Thu"}, {"d5", "Fri"}, {"d6", "Sat"}, {"d7", "Sun"},
};

std::string ParseAtDepth(TimeDomainParser& parser, int depth) {
  // Bounds the recursion on input such as a long run of '!'. Skipping to the end lets the
  // enclosing levels find nothing more and finish.
  if (depth > kMaxTimeDomainDepth) {
    parser.SkipToEnd();
    return std::string();
  }
  TimeDomainToken token = parser.NextToken();
  switch (token.kind) {
    case TimeDomainTokenKind::kEnd:
      return std::string();
    case TimeDomainTokenKind::kTerm:
      return FormatTimeDomainTerm(token.term);
    case TimeDomainTokenKind::kOperator:
      break;
  }
  if (token.op == '!') {
    return "NOT(" + ParseAtDepth(parser, depth + 1) + ")";
  }
  if (token.op == '-') {
    // Two statements, because the operands must be read in text order and + fixes no evaluation
    // order for its two sides: "-h18 h8" reads 18:00 first and gives "From 8:00 To 18:00".
    std::string from_end = ParseAtDepth(parser, depth + 1);
    std::string from_start = ParseAtDepth(parser, depth + 1);
    // The second operand is the start of the range.
    return "From " + from_start + " To " + from_end;
  }
  std::vector<std::string> operands;
  operands.push_back(ParseAtDepth(parser, depth + 1));
  operands.push_back(ParseAtDepth(parser, depth + 1));
  for (;;) {
    parser.SkipWhiteSpace();
    if (parser.AtEnd()) {
      break;
    }
    std::string operand = ParseAtDepth(parser, depth + 1);
    // Leftover punctuation reads as empty: in "[+d1 d2]" the closing bracket is not yet the end of
    // the text but yields no operand, so the result is "(Mon OR Tue)".
    if (operand.empty()) {
      break;
    }
    operands.push_back(std::move(operand));
  }
  return "(" + JoinTexts(operands, token.op == '*' ? " AND " : " OR ") + ")";
}

}  // namespace

TimeDomainParser::TimeDomainParser(std::string text) : text_(std::move(text)) {}

void TimeDomainParser::SkipWhiteSpace() {
  while (position_ < text_.size() && IsWhiteSpace(text_[position_])) {
    ++position_;
  }
}

TimeDomainToken TimeDomainParser::NextToken() {
  for (;;) {
    SkipWhiteSpace();
    if (AtEnd()) {
      return TimeDomainToken{};
    }
    const char c = text_[position_];
    if (c == '!' || c == '*' || c == '+' || c == '-') {
      ++position_;
      return TimeDomainToken{TimeDomainTokenKind::kOperator, c, std::string()};
    }
    if (c == '(') {
      return ReadGroup();
    }
    if (IsLetterOrDigit(c)) {
      return ReadWord();
    }
    // Any other character, such as a square bracket or a comma, is stepped over; without this step
    // the loop would never end.
    ++position_;
  }
}

TimeDomainToken TimeDomainParser::ReadWord() {
  const std::size_t start = position_;
  while (position_ < text_.size() && (IsLetterOrDigit(text_[position_]) || text_[position_] == '_')) {
    ++position_;
  }
  return TimeDomainToken{TimeDomainTokenKind::kTerm, '\0', text_.substr(start, position_ - start)};
}

// Keeps the first item of a parenthesised group and drops a braced part after it: "(M5, x){h3}"
// gives the term "M5" and leaves the position behind the closing brace. A missing ')' or '}' makes
// that part run to the end of the text.
TimeDomainToken TimeDomainParser::ReadGroup() {
  ++position_;
  const std::size_t close = text_.find(')', position_);
  const std::size_t end = close == std::string::npos ? text_.size() : close;
  std::string content = text_.substr(position_, end - position_);
  position_ = end;
  if (close != std::string::npos) {
    ++position_;
    SkipWhiteSpace();
  }
  if (position_ < text_.size() && text_[position_] == '{') {
    const std::size_t brace = text_.find('}', position_);
    position_ = brace == std::string::npos ? text_.size() : brace + 1;
  }
  TrimWhiteSpace(content);
  std::size_t cut = 0;
  while (cut < content.size() && content[cut] != ',' && !IsWhiteSpace(content[cut])) {
    ++cut;
  }
  content.resize(cut);
  return TimeDomainToken{TimeDomainTokenKind::kTerm, '\0', std::move(content)};
}

std::string FormatTimeDomain(const std::string& text) {
  TimeDomainParser parser(text);
  std::vector<std::string> expressions;
  while (!parser.AtEnd()) {
    parser.SkipWhiteSpace();
    if (parser.AtEnd()) {
      break;
    }
    std::string expression = ParseTimeDomainExpression(parser);
    // Without this stop, trailing punctuation would add an empty entry and a dangling "; ".
    if (expression.empty()) {
      break;
    }
    expressions.push_back(std::move(expression));
  }
  return JoinTexts(expressions, "; ");
}

std::string ParseTimeDomainExpression(TimeDomainParser& parser) { return ParseAtDepth(parser, 0); }

std::string FormatTimeDomainTerm(const std::string& term) {
  // An empty term has no first character for the switch below, and substr(1) on it would throw.
  if (term.empty()) {
    return std::string();
  }
  // Whole-term names are tried first; one that neither table holds, such as "d8", goes on to the
  // switch and comes back unchanged.
  if (const auto weekday = kWeekdayNames.find(term); weekday != kWeekdayNames.end()) {
    return weekday->second;
  }
  if (const auto month = kMonthNames.find(term); month != kMonthNames.end()) {
    return month->second;
  }
  const std::string rest = term.substr(1);
  switch (term[0]) {
    case 'h':
      return rest + ":00";
    case 't':
      return "day " + rest;
    case 'w':
      return "every " + rest + " weeks";
    case 'z':
      return term == "z1" ? "Sunrise to Sunset" : "Sunset to Sunrise";
    case '-':
      return "EXCEPT " + rest;
    default:
      return term;
  }
}

std::string JoinTexts(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += texts[i];
  }
  return joined;
}

void TrimWhiteSpace(std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) {
    ++begin;
  }
  // Stopping at begin keeps the index from running below it on all-blank text, which becomes
  // empty.
  while (end > begin && IsWhiteSpace(text[end - 1])) {
    --end;
  }
  text = text.substr(begin, end - begin);
}

}  // namespace sorv::maps::ulvo
