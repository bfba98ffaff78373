#include "rules/rule_regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct MatchCase {
  std::string pattern;
  std::string subject;
  bool matches;
  std::vector<std::string> groups;  // $1, $2, ... when it matches
};

TEST(RuleRegex, MeansWhatPerlMeansOnBytes) {
  // clang-format off
  const MatchCase cases[] = {
      // Perl syntax that POSIX regular expressions do not have
      {R"(^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*))", "http://heanet.dl.sourceforge.net/p/x.tgz", true, {"p/x.tgz"}},
      {R"(^http:\/\/i\d\.ytimg\.com\/(\w+)\/)",          "http://i3.ytimg.com/vi/x",                 true, {"vi"}},
      {R"((?:www\.)?example\.(com|net)\/(.*?)\?)",       "http://example.net/a/b?c",                 true, {"net", "a/b"}},
      {R"(\.(?:jpe?g|png)(?=\?|$))",                     "http://h/a.jpeg?x",                        true, {}},
      {R"(^http:\/\/h\/(\d{2,4})\b)",                    "http://h/12345",                           false, {}},
      {R"(\s)",                                          "http://h/a\x0b",                           true, {}},
      // unanchored, case-sensitive, no flags
      {R"(ytimg)",                                       "http://i.ytimg.com/",                      true, {}},
      {R"(YTIMG)",                                       "http://i.ytimg.com/",                      false, {}},
      {R"((?i)YTIMG)",                                   "http://i.ytimg.com/",                      true, {}},
      // bytes: classes and caseless matching know ASCII only
      {R"(^\w+$)",                                       "caf\xe9",                                  false, {}},
      {R"(^[[:alpha:]]+$)",                              "caf\xe9",                                  false, {}},
      {"(?i)caf\xe9",                                    "CAF\xc9",                                  false, {}},
      {"(?i)caf\xe9",                                    "CAF\xe9",                                  true, {}},
      {R"(^.{4}$)",                                      "caf\xe9",                                  true, {}},
      // "." stops at LF; "$" matches at the end and before a final LF only
      {R"(a.b)",                                         "a\nb",                                     false, {}},
      {R"(a$)",                                          "xa\n",                                     true, {}},
      {R"(a$)",                                          "xa\nb",                                    false, {}},
      {R"(a$)",                                          "xa\r",                                     false, {}},
      // NUL bytes in the pattern and the subject
      {"a\\x00b",                                        "xa\0b"s,                                   true, {}},
      {"(a\0b)"s,                                        "a\0b"s,                                    true, {"a\0b"s}},
      // a group that did not take part is empty
      {R"(^http:\/\/h\/(a)?(b))",                        "http://h/b",                               true, {"", "b"}},
      {R"(^(x)|(y))",                                    "y",                                        true, {"", "y"}},
  };
  // clang-format on
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    std::string error;
    std::size_t offset = 0;
    const std::unique_ptr<RuleRegex> regex = RuleRegex::compile(c.pattern, &error, &offset);
    ASSERT_NE(nullptr, regex) << error;
    RuleMatcher matcher(regex->group_count());
    const RuleMatcher::Result result = matcher.match(*regex, c.subject);
    EXPECT_EQ(c.matches ? RuleMatcher::Result::kMatch : RuleMatcher::Result::kNoMatch, result);
    if (c.matches) {
      ASSERT_EQ(c.groups.size(), regex->group_count());
      for (std::uint32_t g = 1; g <= regex->group_count(); ++g) {
        EXPECT_EQ(c.groups[g - 1], matcher.group(c.subject, g)) << "group " << g;
      }
    }
  }
}

TEST(RuleRegex, RefusesWhatPerlRefusesOrBytesCannotMean) {
  // clang-format off
  const struct {
    std::string pattern;
    std::size_t offset;
  } cases[] = {
      {"^http:\\/\\/(a", 12},  // missing ): at the end
      {"a)", 1},
      {"[a", 2},
      {"a\\", 2},
      {"\\C", 2},          // Perl refuses \C too
      {"(*UTF)a", 6},      // no UTF mode: the subject is bytes
      {"(*UCP)\\w", 6},
      {"\\x{100}", 6},     // not a byte
      {"(?<=a+)b", 0},     // lookbehind of no fixed length
      {"\\i", 1},          // an unknown escape
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    std::size_t offset = 99;
    EXPECT_EQ(nullptr, RuleRegex::compile(c.pattern, &error, &offset));
    EXPECT_FALSE(error.empty());
    if (c.pattern != "(?<=a+)b") {
      EXPECT_EQ(c.offset, offset) << error;
    }
  }
  std::string error;
  std::size_t offset = 0;
  RuleRegex::compile("^http:\\/\\/(a", &error, &offset);
  EXPECT_EQ("missing closing parenthesis", error);
}

TEST(RuleRegex, MatchThatCannotFinishIsNoMiss) {
  std::string error;
  std::size_t offset = 0;
  // Exponential backtracking on a subject that does not match.
  const std::unique_ptr<RuleRegex> regex = RuleRegex::compile(R"(^(\w+\s?)*$)", &error, &offset);
  ASSERT_NE(nullptr, regex);
  RuleMatcher matcher(regex->group_count());
  EXPECT_EQ(RuleMatcher::Result::kFailed, matcher.match(*regex, std::string(40, 'a') + "!"));
  EXPECT_EQ(RuleMatcher::Result::kMatch, matcher.match(*regex, std::string(40, 'a')));
  // Long subjects with deep backtracking stay within the JIT stack.
  const std::unique_ptr<RuleRegex> lazy =
      RuleRegex::compile(R"(^http:\/\/(.*?)\/(a|b)*c)", &error, &offset);
  ASSERT_NE(nullptr, lazy);
  RuleMatcher second(lazy->group_count());
  const std::string url = "http://h/" + std::string(3 * 1024 * 1024, 'a') + "c";
  EXPECT_NE(RuleMatcher::Result::kNoMatch, second.match(*lazy, url));
}

// What one request may spend: a rule that needs more than its first try
// is charged both tries; once the budget cannot pay for a second try, the
// rule fails, and says it was the budget.
TEST(RuleRegex, MatchingIsChargedToTheRequest) {
  std::string error;
  std::size_t offset = 0;
  // About 2^16 backtracking steps on 16 "a" before the "!": more than a
  // first try, less than a rule's bound.
  const std::unique_ptr<RuleRegex> regex = RuleRegex::compile("^(a+)+b$", &error, &offset);
  ASSERT_NE(nullptr, regex);
  ASSERT_TRUE(regex->jit());
  RuleMatcher matcher(regex->group_count());
  const std::string costly = std::string(16, 'a') + "b!";
  MatchBudget budget;
  EXPECT_EQ(RuleMatcher::Result::kNoMatch, matcher.match(*regex, costly, &budget));
  const std::uint64_t one = kRequestMatchUnits - budget.left();
  EXPECT_EQ(kFirstTryUnits + kRuleMatchUnits, one);
  // An ordinary match is free.
  EXPECT_EQ(RuleMatcher::Result::kMatch, matcher.match(*regex, "aab", &budget));
  EXPECT_EQ(kRequestMatchUnits - one, budget.left());
  // Until the budget is spent.
  RuleMatcher::Result result = RuleMatcher::Result::kNoMatch;
  int tries = 1;
  while ((result = matcher.match(*regex, costly, &budget)) == RuleMatcher::Result::kNoMatch) {
    ++tries;
  }
  EXPECT_EQ(RuleMatcher::Result::kFailed, result);
  // Three full charges, then a fourth try paid with what was left.
  EXPECT_EQ(4, tries);
  EXPECT_EQ("the request's matching budget is spent", matcher.failure());
  // A fresh budget for the next request.
  MatchBudget next;
  EXPECT_EQ(RuleMatcher::Result::kNoMatch, matcher.match(*regex, costly, &next));
  // The rule's own bound.
  EXPECT_EQ(RuleMatcher::Result::kFailed,
            matcher.match(*regex, std::string(30, 'a') + "b!", &next));
  EXPECT_EQ("the rule's match limit", matcher.failure());
}

// The interpreter's steps are dearer: (*NO_JIT) counts for ten.
TEST(RuleRegex, InterpretedPatternsCountMore) {
  std::string error;
  std::size_t offset = 0;
  const std::unique_ptr<RuleRegex> regex =
      RuleRegex::compile("(*NO_JIT)(.*a){20}$", &error, &offset);
  ASSERT_NE(nullptr, regex);
  EXPECT_FALSE(regex->jit());
  RuleMatcher matcher(regex->group_count());
  MatchBudget budget;
  EXPECT_EQ(RuleMatcher::Result::kFailed,
            matcher.match(*regex, "http://h/" + std::string(8000, 'a'), &budget));
  EXPECT_EQ("the rule's match limit", matcher.failure());
  EXPECT_EQ(kRequestMatchUnits - kFirstTryUnits - kRuleMatchUnits, budget.left());
}

}  // namespace
