/*
 * Scans the pattern once from left to right and returns the offset of the first brace that is a
 * quantifier in the loose spelling only. Escapes, quoted runs, bracket classes and comments, where
 * a brace is no quantifier, are passed over; a jump sets the index to the last byte to skip, since
 * the loop's own increment then steps past it.
 */
#include "pattern/pcre_syntax.h"

#include <algorithm>
#include <string>

std::size_t find_ambiguous_brace(std::string_view pattern) {
  const std::size_t n = pattern.size();
  bool in_class = false;
  std::size_t class_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < n && pattern[i + 1] == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        if (end == std::string_view::npos) {
          return std::string_view::npos;
        }
        // `end` is the backslash of \E, so this leaves i on the E.
        i = end + 1;
      } else {
        ++i;  // the escaped byte; the braces of \x{...}, \p{...} ... belong to it
        if (i + 1 < n && pattern[i + 1] == '{' &&
            std::string_view("xopPNgkbB").find(pattern[i]) != std::string_view::npos) {
          const std::size_t close = pattern.find('}', i + 1);
          // In "\x{41}{,3}" i goes to the '}' at 5, so the brace at 6 is judged next. With no '}'
          // the scan ends.
          i = close == std::string_view::npos ? n : close;
        }
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n &&
          (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        // In "[[:digit:]{,3}]" the ":]" at 8 moves i to 9; taken as a plain ']', that byte would
        // end the class and the brace at 10 would be reported.
        const std::size_t close = pattern.find(std::string{pattern[i + 1], ']'}, i + 2);
        if (close != std::string_view::npos) {
          i = close + 1;
        }
      } else if (c == ']' && i > class_start) {
        in_class = false;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A ']' right after "[" or "[^" is a member, not the end.
      class_start = i + 1 + (i + 1 < n && pattern[i + 1] == '^' ? 1 : 0);
      continue;
    }
    if (c == '(' && pattern.substr(i, 3) == "(?#") {
      const std::size_t close = pattern.find(')', i);
      if (close == std::string_view::npos) {
        return std::string_view::npos;
      }
      i = close;
      continue;
    }
    if (c != '{') {
      continue;
    }
    // Digits, blanks and at most one comma up to '}', with a digit: a
    // quantifier to Perl 5.34; to PCRE2 only in the strict form.
    const std::size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) {
      continue;
    }
    const std::string_view inside = pattern.substr(i + 1, close - i - 1);
    const bool shaped = inside.find_first_not_of("0123456789, \t") == std::string_view::npos &&
                        inside.find_first_of("0123456789") != std::string_view::npos &&
                        std::count(inside.begin(), inside.end(), ',') <= 1;
    const bool strict =
        inside.find_first_of(" \t") == std::string_view::npos && !inside.starts_with(',');
    if (shaped && !strict) {
      return i;
    }
  }
  return std::string_view::npos;
}
