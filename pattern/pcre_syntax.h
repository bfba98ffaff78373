// Questions of the rule files' PCRE2 syntax that are not answered by
// compiling a pattern: asked when a file is read (rules/rule_file.h), beside
// the analysis of the same patterns' literals (pcre_literals.h).
#ifndef PATTERN_PCRE_SYNTAX_H_
#define PATTERN_PCRE_SYNTAX_H_

#include <cstddef>
#include <string_view>

// Where `pattern` has a brace that Perl 5.34 and later read as a quantifier
// while PCRE2 10.42 and older Perl read it as text ("x{,3}", "x{1, 3}"), or
// std::string_view::npos when it has none.
//   find_ambiguous_brace(R"(a{,3})") == 1
//   find_ambiguous_brace(R"(a{1,3}\{,3})") == npos
std::size_t find_ambiguous_brace(std::string_view pattern);

#endif  // PATTERN_PCRE_SYNTAX_H_
