// Sets of literals, as both literal analyses build them (prefilter.h for
// the built-in chains' POSIX patterns, pcre_literals.h for the rule files'
// PCRE2 patterns): "every match is one of these texts" or "every match
// contains one of these texts".
#ifndef PATTERN_LITERAL_SETS_H_
#define PATTERN_LITERAL_SETS_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Sets multiply quickly ("[0-9][0-9]" is 100 texts); past this many texts
// a set is not worth comparing text by text.
inline constexpr std::size_t kMaxLiteralSet = 16;

// A set that rules subjects out: not empty, and no empty member (which
// every subject holds).
inline bool rules_out(const std::vector<std::string>& set) {
  return !set.empty() &&
         std::none_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

// Every text of `heads` followed by every text of `tails`.
//   product({"a", "b"}, {"x", "y"}) == {"ax", "ay", "bx", "by"}
inline std::vector<std::string> product(const std::vector<std::string>& heads,
                                        const std::vector<std::string>& tails) {
  std::vector<std::string> out;
  for (const std::string& head : heads) {
    for (const std::string& tail : tails) {
      out.push_back(head + tail);
    }
  }
  return out;
}

#endif  // PATTERN_LITERAL_SETS_H_
