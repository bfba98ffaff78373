// What literals a PCRE2 pattern's every match contains: the screen of an
// administrator's rule files (literal_screen.h) is built on them. The
// pattern is read into the facts of literal_facts.h, the same facts and the
// same ranking as the built-in chains' POSIX patterns get (prefilter.h).
//
// A recursive reading of PCRE2's syntax, as far as literals go: a pattern
// that it does not fully understand (caseless parts, back-references,
// \Q...\E, ...) gets no literals, which only costs the screen for its rule.
#ifndef PATTERN_PCRE_LITERALS_H_
#define PATTERN_PCRE_LITERALS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Literals one of which every text that `pattern` (a PCRE2 pattern compiled
// as rules/rule_regex.h says) matches contains, chosen to be rare in URLs; none
// when the analysis cannot tell or finds nothing useful. Never an empty
// literal.
//   required_literals(R"(\.(jpg|png)\?v=)") == {".jpg?v=", ".png?v="}
//   required_literals(R"((?i)abc)")        == nullopt
std::optional<std::vector<std::string>> required_literals(std::string_view pattern);

#endif  // PATTERN_PCRE_LITERALS_H_
