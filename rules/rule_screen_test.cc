// The screen of a rule file (pattern/literal_screen.h, with the literals of
// pattern/pcre_literals.h) against PCRE2's matching as rule_regex.h does it.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern/literal_screen.h"
#include "pattern/pcre_literals.h"
#include "rules/rule_regex.h"

namespace {

// Every rule that matches a URL must be among its candidates: the patterns
// of a rule file and URLs that match them (and URLs that nearly do).
TEST(LiteralScreen, NeverDropsARuleThatMatches) {
  // The index of a pattern in this list is its rule number throughout the test: the same index
  // finds its compiled regex and its literals, and is what the candidate list is searched for.
  const std::vector<std::string> patterns = {
      R"(^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*))",
      R"(\.(youtube|googlevideo)\.com\/videoplayback\?.*?(itag=\d+))",
      R"(^http:\/\/(.*?)\/(ads)\?(.*?))",
      R"(^http:\/\/.*(utm.gif).*)",
      R"(^https?:\/\/i[1-4]\.ytimg\.com\/(.*))",
      R"(colou?r\/(\w+))",
      R"((?:ab){2,}c)",
      R"(x+yz)",
      R"(\/(a|b|)c\/)",
      R"(\.(jpe?g|png)(\?.*)?$)",
      R"(^http:\/\/[a-z]+\.akamaihd\.net\/(.+?)\.(mp4|flv))",
      R"(foo(?=bar)bar)",
      R"(\bcdn\d\b)",
      R"(\x2fpath\x2F)",
      R"((?i)CaseLess)",
  };
  // Near misses stand beside the matches: "utmXgif" does match, because the "." in "utm.gif" is
  // unescaped, while "i5.ytimg.com" falls outside "[1-4]" and "cdn12" has no word boundary after
  // its first digit.
  const std::vector<std::string> urls = {
      "http://heanet.dl.sourceforge.net/p/x.tgz",
      "http://dl.sourceforge.net/x",
      "http://r1.googlevideo.com/videoplayback?id=1&itag=22",
      "http://www.youtube.com/videoplayback?itag=5",
      "http://g.doubleclick.net/pagead/ads?x=1",
      "http://h/__utm.gif?x",
      "http://h/utmXgif",
      "https://i3.ytimg.com/vi/a.jpg",
      "http://i5.ytimg.com/vi/a.jpg",
      "http://h/color/abc",
      "http://h/colour/x",
      "http://h/ababc",
      "http://h/abc",
      "http://h/xxxyz",
      "http://h/c/",
      "http://h/ac/",
      "http://h/a.jpeg",
      "http://h/a.jpg?x=1",
      "http://h/a.png",
      "http://v.akamaihd.net/a/b.mp4",
      "http://h/foobar",
      "http://cdn1.h/",
      "http://h/cdn12/",
      "http://h/path/",
      "http://h/CASELESS",
      "http://h/caseless",
      "http://www.example.com/",
  };
  std::vector<std::unique_ptr<RuleRegex>> regexes;
  std::vector<std::vector<std::string>> literals;
  for (const std::string& p : patterns) {
    std::string error;
    std::size_t offset = 0;
    regexes.push_back(RuleRegex::compile(p, &error, &offset));
    ASSERT_NE(nullptr, regexes.back()) << p << ": " << error;
    // A pattern without a literal list still gets an entry, an empty one, so that later patterns
    // keep their rule numbers.
    literals.push_back(required_literals(p).value_or(std::vector<std::string>()));
  }
  const LiteralScreen screen(literals);
  // The matcher needs room for the groups of the largest pattern; none here has more than three.
  RuleMatcher matcher(10);
  int matched = 0;
  for (const std::string& url : urls) {
    const std::vector<std::size_t> candidates = candidate_rules(screen, url, patterns.size());
    for (std::size_t r = 0; r < patterns.size(); ++r) {
      // Only a match demands a candidate. A candidate that does not match is allowed, since the
      // screen may let through too much but must not drop a match.
      if (matcher.match(*regexes[r], url) == RuleMatcher::Result::kMatch) {
        ++matched;
        EXPECT_NE(candidates.end(), std::find(candidates.begin(), candidates.end(), r))
            << patterns[r] << " matches " << url;
      }
    }
  }
  // Guards against a vacuous pass: if few URLs matched, the check above would hardly have run.
  EXPECT_GT(matched, 20);
}

}  // namespace

// Seeded random patterns over atoms, assertions, groups and quantifiers of
// every kind the literal reader knows, and subjects over the bytes they
// name: every subject that PCRE2 matches holds one of the literals.
TEST(LiteralScreen, RandomPatternsNeverLoseAMatch) {
  // clang-format off
  const struct {
    const char* text;
    // Whether a quantifier may follow the atom. The assertion on the compiled regex below needs
    // every generated pattern to be valid.
    bool repeatable;
  } atoms[] = {
      {"a", true},       {"b", true},     {"ab", true},      {".", true},      {"[ab]", true},
      {"[^a]", true},    {"[a-c]", true}, {"[]a]", true},    {"[a-]", true},   {"(a|b)", true},
      {"(|a)", true},    {"(ab|b.)", true}, {"(?>a|ab)", true}, {"(?:x)", true}, {R"(\x61)", true},
      {R"(a\Kb)", true}, {R"(\.)", true}, {"(?=a)", true},   {"(?!b)", true},
      {"^", false},      {"$", false},    {R"(\b)", false},  {"(?s)", false},
  };
  // The empty string is listed three times so that 3 picks in 13 leave the atom unrepeated.
  const char* const repeats[] = {"", "", "", "*", "+", "?", "{2}", "{1,2}", "{0,1}", "*?", "++",
                                 "?+", "{2,}"};
  // clang-format on
  std::mt19937 random(20121218);
  // Takes the remainder of the raw generator output, so the fixed seed yields the same sequence
  // with every standard library; n must not be zero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Enough room: a pattern has at most four atoms, each with at most one capturing group.
  RuleMatcher matcher(10);
  int screened = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string pattern;
    // One to four atoms are joined as text, so a quantifier binds to the last item only: "ab" with
    // "{2}" becomes "ab{2}", which matches "abb" and not "abab".
    for (std::size_t n = 1 + pick(4); n > 0; --n) {
      const auto& atom = atoms[pick(std::size(atoms))];
      pattern += atom.text;
      pattern += atom.repeatable ? repeats[pick(std::size(repeats))] : "";
    }
    std::string error;
    std::size_t offset = 0;
    const std::unique_ptr<RuleRegex> regex = RuleRegex::compile(pattern, &error, &offset);
    ASSERT_NE(nullptr, regex) << pattern << ": " << error;
    const std::optional<std::vector<std::string>> literals = required_literals(pattern);
    // Without a list there is no claim to test, so the pattern is not counted as screened.
    if (!literals) {
      continue;
    }
    ++screened;
    for (int s = 0; s < 12; ++s) {
      std::string subject;
      // Zero to seven bytes, so the empty subject is tried as well.
      for (std::size_t n = pick(8); n > 0; --n) {
        subject += "abcx.-"[pick(6)];
      }
      if (matcher.match(*regex, subject) != RuleMatcher::Result::kMatch) {
        continue;
      }
      // One literal found anywhere in the subject is enough. An empty list would fail here on the
      // first match.
      EXPECT_TRUE(std::any_of(literals->begin(), literals->end(), [&](const std::string& l) {
        return subject.find(l) != std::string::npos;
      })) << pattern << " ~ " << subject;
    }
  }
  EXPECT_GT(screened, 500);
}
