// The rule patterns' syntax: a pattern read into a small tree, once, for
// the prefilter (prefilter.h) to be derived from.
//
// The rule patterns are POSIX extended regular expressions as glibc's
// regcomp reads them with REG_EXTENDED | REG_NEWLINE in the C locale, where
// one byte is one character. parse_pattern reads the part of that dialect
// that the rule tables use:
//   a byte that is no operator     itself ("}" and "]" included)
//   "\" and a punctuation byte      that byte: "\." "\?" "\$"
//   "."                             any byte but a newline
//   "[ab]" "[0-9]" "[^/]" "[]a]"    one byte of a set: members and ranges of
//                                   byte values; "]" first and "-" first or
//                                   last are members
//   "(" ")" "|"                     groups and alternatives, empty ones too:
//                                   "(|.)" is nothing or one byte
//   "*" "+" "?" "{m}" "{m,}" "{m,n}"  repetitions of the atom before them;
//                                   stacked ones repeat the repetition
//   "^" "$"                         the start and the end of a line
// Anything else gives no tree: back references and the GNU escapes ("\1",
// "\w", "\<"), character classes and their kin ("[[:digit:]]", "[[.a.]]"),
// a backslash inside a bracket, an operator with nothing to repeat, a "{"
// that does not begin a repetition, an unmatched ")". A pattern read wrongly
// could get a wrong prefilter; a pattern not read gets none, and is always
// searched.
//   parse_pattern(R"(avg\.(com|cz)/$)")  -> concat: 'a' 'v' 'g' '.'
//                                           alternation(concat: 'c' 'o' 'm',
//                                           concat: 'c' 'z') '/' end
//   parse_pattern(R"(\w+)")              -> nothing
#ifndef PATTERN_SYNTAX_H_
#define PATTERN_SYNTAX_H_

#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

// One part of a pattern.
struct PatternNode {
  enum class Kind {
    kByte,         // one byte of `bytes`
    kLineStart,    // "^": no byte, at the start of the subject or after a newline
    kLineEnd,      // "$": no byte, at the end of the subject or before a newline
    kSequence,     // `children` one after the other; none: the empty text
    kAlternation,  // one of `children` (two or more)
    kRepeat,       // `children[0]`, `min` to `max` times
  };
  static constexpr int kUnbounded = -1;  // `max` of "*", "+" and "{m,}"

  Kind kind = Kind::kSequence;
  std::bitset<256> bytes;  // kByte: the bytes it takes
  int min = 1;             // kRepeat
  int max = 1;             // kRepeat: kUnbounded for no limit
  std::vector<PatternNode> children;
};

// Reads `pattern` (a C string to regcomp: it holds no NUL) into its tree;
// nothing when it uses more than the part of the syntax above, or is not a
// valid pattern.
std::optional<PatternNode> parse_pattern(std::string_view pattern);

#endif  // PATTERN_SYNTAX_H_
