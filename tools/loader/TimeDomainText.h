#pragma once

#include <string>
#include <vector>

#include "tools/loader/TimeDomainParser.h"

// Readable text of the schema's time-domain strings ("applies_during").
//
// A string is a sequence of prefix expressions: a term (a word such as "h8"
// or a group such as "(M3){d5}"), "!" X, "-" A B, or "*" / "+" with two or
// more operands. Known terms become words ("d1" Mon, "M1" Jan, "h8" 8:00,
// "t2" day 2, "w2" every 2 weeks, "z1" Sunrise to Sunset); others are copied.
// Formatting never fails: unknown characters are skipped and missing
// operands are empty.
//
// Operators nest at most kMaxTimeDomainDepth deep; an expression deeper than
// that reads as empty and ends the reading, so text from outside can neither
// exhaust the stack nor grow the result without bound.
namespace sorv::maps::ulvo {

constexpr int kMaxTimeDomainDepth = 64;

/// The readable text of every expression of `text`, joined by "; "; "" when
/// none was read.
std::string FormatTimeDomain(const std::string& text);

/// The text of the expression at the parser's cursor, which moves past it;
/// "" at the end.
std::string ParseTimeDomainExpression(TimeDomainParser& parser);

/// The readable text of one term.
std::string FormatTimeDomainTerm(const std::string& term);

/// The texts in order with `separator` between neighbours.
std::string JoinTexts(const std::vector<std::string>& texts, const std::string& separator);

/// Removes leading and trailing ASCII white space in place.
void TrimWhiteSpace(std::string& text);

}  // namespace sorv::maps::ulvo
