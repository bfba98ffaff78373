/*
 * Checks a prefilter that spares a rule engine from running each regex on each URL.
 * required_literals turns a pattern into strings of which a match must contain at least one, and
 * LiteralScreen takes one such list per rule and marks in a bitset the rules whose strings occur
 * in a text. The early tests pin each step with fixed tables. The last one chains them with real
 * regex matching, with a rule's index tying together its pattern, regex, literal list and bit.
 * find_ambiguous_brace is a separate scan over pattern text and is tested alone.
 */
#include "rules/literal_screen.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/rule_regex.h"

namespace {

using Literals = std::optional<std::vector<std::string>>;

// The expected strings show how a pattern is cut up. Adjacent fixed characters join into one run,
// and a group of alternatives multiplies it, so a(b|c)d gives abd and acd. A repeat or a wildcard
// ends the run, so x+yz gives yz. When two runs are equally long the later one is expected:
// (?s)abc.def gives def. A lookahead adds nothing and does not split its neighbours, hence foobaz.
TEST(RequiredLiterals, Patterns) {
  // clang-format off
  const struct {
    const char* pattern;
    // One of these strings must occur in any match. The comparison is sensitive to order, so
    // alternatives are listed in the order the function returns them. nullopt means that no usable
    // string was found.
    Literals literals;
  } cases[] = {
      // the community database's shapes: the rarest literal a match needs
      {R"(^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*))", {{".dl.sourceforge.net/"}}},
      {R"(\.(youtube|googlevideo)\.com\/videoplayback\?)",
       {{".youtube.com/videoplayback?", ".googlevideo.com/videoplayback?"}}},
      {R"(^http:\/\/(.*?)\/(ads)\?(.*?))", {{"/ads?"}}},
      {R"(^http:\/\/.*(utm.gif).*)", {{"gif"}}},
      {R"(^https?:\/\/i[1-4]\.ytimg\.com\/(.*))", {{".ytimg.com/"}}},
      // sequences, alternatives and optional parts
      {R"(a(b|c)d)", {{"abd", "acd"}}},
      {R"(colou?r)", {{"color", "colour"}}},
      {R"(x+yz)", {{"yz"}}},
      {R"((?:ab){2,})", {{"ab"}}},
      {R"((ab)*cd)", {{"cd"}}},
      {R"(\d+\.jpg)", {{".jpg"}}},
      {R"([a-z]+\.example\.com)", {{".example.com"}}},
      {R"([\]]abc[[:alpha:]]xyz)", {{"xyz"}}},
      {R"((?<name>abc)def)", {{"abcdef"}}},
      {R"(\bwiki\b)", {{"wiki"}}},
      {R"(foo(?=bar)baz)", {{"foobaz"}}},
      {R"(a\x41b\/)", {{"aAb/"}}},
      {R"((?s)abc.def)", {{"def"}}},
      // nothing useful, or not understood: every URL is matched
      {R"(^https?:\/\/)", std::nullopt},
      {R"(abc|)", std::nullopt},
      {R"((?i)abc)", std::nullopt},
      {R"(a(?i:bc))", std::nullopt},
      {R"((?x) a b c)", std::nullopt},
      {R"(\Qa.b\E)", std::nullopt},
      {R"((?#note)abc)", std::nullopt},
      {R"((a)\1)", std::nullopt},
      {R"((?(1)a|b))", std::nullopt},
      {R"((*SKIP)abc)", std::nullopt},
      {R"(a{b)", std::nullopt},
      {R"(.*)", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.literals, required_literals(c.pattern));
  }
}

// Covers counts with a missing lower bound or with spaces inside the braces. Escapes, classes,
// quoted text and comments have to be skipped correctly, or a brace that is plain text there would
// be reported.
TEST(RequiredLiterals, AmbiguousBraces) {
  // clang-format off
  const struct {
    const char* pattern;
    // Byte offset of the opening brace, or npos if there is none to report. In \d{2}x{,9} the
    // ordinary {2} is passed over and the brace at offset 6 is returned.
    std::size_t at;
  } cases[] = {
      {R"(a{,3})", 1},
      {R"(a{1, 3})", 1},
      {R"(a{ 2 })", 1},
      {R"(\d{2}x{,9})", 6},
      {R"(a{1,3})", std::string_view::npos},
      {R"(a{2}b{3,})", std::string_view::npos},
      {R"(a{,})", std::string_view::npos},    // no digit: text to both
      {R"(a\{,3})", std::string_view::npos},  // escaped
      {R"([{,3}])", std::string_view::npos},  // in a class
      {R"([]{,3}])", std::string_view::npos},
      {R"([[:digit:]{,3}])", std::string_view::npos},
      {R"(\Q{,3}\E)", std::string_view::npos},
      {R"(\x{41}{,3})", 6},
      {R"((?#{,3})a)", std::string_view::npos},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.at, find_ambiguous_brace(c.pattern));
  }
}

// Unpacks the screen's bitset into rule indexes in ascending order, so that results compare
// directly with a sorted list. The rules argument must not exceed the number of rules the screen
// was built from, since it bounds the reads from bits.
std::vector<std::size_t> candidates_of(const LiteralScreen& screen, std::string_view text,
                                       std::size_t rules) {
  std::vector<std::uint64_t> bits;
  screen.candidates(text, &bits);
  std::vector<std::size_t> set;
  for (std::size_t r = 0; r < rules; ++r) {
    // Rule r lives in word r / 64 at bit r % 64: rule 130 is bit 2 of word 2.
    if ((bits[r / 64] >> (r % 64)) & 1) {
      set.push_back(r);
    }
  }
  return set;
}

// The index of each entry in literals is the rule number expected in the results. Rules 1 and 6
// share a string, so one hit has to mark both.
TEST(LiteralScreen, MarksRulesWhoseLiteralOccurs) {
  const std::vector<std::vector<std::string>> literals = {
      {".dl.sourceforge.net/"},  // 0
      {"/ads?", "/ad?"},         // 1: one of two
      {"gif"},                   // 2: three bytes
      {"ab"},                    // 3: two bytes
      {},                        // 4: no literal: always
      {"x", "longer"},           // 5: a literal of one byte: always
      {"/ads?"},                 // 6: the same literal as rule 1's
  };
  const LiteralScreen screen(literals);
  // Rules 4 and 5. A single one-byte alternative is enough to make the whole rule unconditional,
  // even though its other string is longer.
  EXPECT_EQ(2u, screen.always_count());
  const struct {
    std::string text;
    // Ascending, as candidates_of returns them. Rules 4 and 5 appear in each row, even for the
    // empty text.
    std::vector<std::size_t> want;
  } cases[] = {
      {"http://www.example.com/", {4, 5}},
      {"http://a.dl.sourceforge.net/x", {0, 4, 5}},
      {"http://a.dl.sourceforge.net", {4, 5}},  // one byte short
      {".dl.sourceforge.net/", {0, 4, 5}},      // the whole text
      {"http://h/ad?x=1", {1, 4, 5}},
      {"http://h/ads?x=1", {1, 4, 5, 6}},
      {"http://h/a.gif", {2, 4, 5}},
      {"gif", {2, 4, 5}},
      {"ab", {3, 4, 5}},
      {"a", {4, 5}},
      {"", {4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, candidates_of(screen, c.text, literals.size()));
  }
  // Many rules: the bits of every word.
  std::vector<std::vector<std::string>> many;
  // The closing slash keeps one name from being a prefix of another: /site19/ does not occur in
  // /site199/.
  for (int i = 0; i < 200; ++i) {
    many.push_back({"/site" + std::to_string(i) + "/"});
  }
  const LiteralScreen big(many);
  // 200 rules need four words, and these hits fall in words 0, 2 and 3. The slash between site7
  // and site199 belongs to both literals, so overlapping occurrences must be found too.
  EXPECT_EQ((std::vector<std::size_t>{7, 130, 199}),
            candidates_of(big, "http://h/site130/a/site7/site199/", many.size()));
}

// Every rule that matches a URL must be among its candidates: the patterns
// of a rule file and URLs that match them (and URLs that nearly do).
TEST(LiteralScreen, NeverDropsARuleThatMatches) {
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
    // Stops the test on a pattern that fails to compile, because the matching loop below
    // dereferences each entry.
    ASSERT_NE(nullptr, regexes.back()) << p << ": " << error;
    // A pattern without usable literals becomes an empty list, which the screen treats as always a
    // candidate. Skipping the entry instead would shift the indexes of the rules after it.
    literals.push_back(required_literals(p).value_or(std::vector<std::string>()));
  }
  const LiteralScreen screen(literals);
  RuleMatcher matcher(10);
  int matched = 0;
  for (const std::string& url : urls) {
    const std::vector<std::size_t> candidates = candidates_of(screen, url, patterns.size());
    for (std::size_t r = 0; r < patterns.size(); ++r) {
      if (matcher.match(*regexes[r], url) == RuleMatcher::Result::kMatch) {
        ++matched;
        // Checked in one direction only: a candidate that does not match merely costs a regex run,
        // while a match missing from the candidates would be a lost rule.
        EXPECT_NE(candidates.end(), std::find(candidates.begin(), candidates.end(), r))
            << patterns[r] << " matches " << url;
      }
    }
  }
  // Keeps the test from passing emptily, since the check above runs only for pairs that match.
  EXPECT_GT(matched, 20);
}

}  // namespace
