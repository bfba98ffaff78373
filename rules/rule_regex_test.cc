#include "rules/rule_regex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace {

// `pattern` compiled; null after a failure that names PCRE2's message.
std::unique_ptr<RuleRegex> compiled(std::string_view pattern) {
  std::string error;
  std::size_t offset = 0;
  std::unique_ptr<RuleRegex> regex = RuleRegex::compile(pattern, &error, &offset);
  EXPECT_NE(nullptr, regex) << pattern << ": " << error;
  return regex;
}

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
    const std::unique_ptr<RuleRegex> regex = compiled(c.pattern);
    ASSERT_NE(nullptr, regex);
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
  // Exponential backtracking on a subject that does not match.
  const std::unique_ptr<RuleRegex> regex = compiled(R"(^(\w+\s?)*$)");
  ASSERT_NE(nullptr, regex);
  RuleMatcher matcher(regex->group_count());
  EXPECT_EQ(RuleMatcher::Result::kFailed, matcher.match(*regex, std::string(40, 'a') + "!"));
  EXPECT_EQ(RuleMatcher::Result::kMatch, matcher.match(*regex, std::string(40, 'a')));
  // Long subjects with deep backtracking stay within the JIT stack.
  const std::unique_ptr<RuleRegex> lazy = compiled(R"(^http:\/\/(.*?)\/(a|b)*c)");
  ASSERT_NE(nullptr, lazy);
  RuleMatcher second(lazy->group_count());
  const std::string url = "http://h/" + std::string(3 * 1024 * 1024, 'a') + "c";
  EXPECT_NE(RuleMatcher::Result::kNoMatch, second.match(*lazy, url));
}

// The unit budget alone, the time budget being out of reach here (a loaded
// or instrumented machine is slow; time is tested below).
constexpr std::int64_t kUnitsOnly = 3'600'000'000'000;

// What one request may spend: a rule that needs more than its first try
// is charged both tries; once the budget cannot pay for a second try, the
// rule fails, and says it was the budget.
TEST(RuleRegex, MatchingIsChargedToTheRequest) {
  // About 2^16 backtracking steps on 16 "a" before the "!": more than a
  // first try, less than a rule's bound.
  const std::unique_ptr<RuleRegex> regex = compiled("^(a+)+b$");
  ASSERT_NE(nullptr, regex);
  ASSERT_TRUE(regex->jit());
  RuleMatcher matcher(regex->group_count());
  const std::string costly = std::string(16, 'a') + "b!";
  MatchBudget budget(kRequestMatchUnits, kUnitsOnly);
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
  MatchBudget next(kRequestMatchUnits, kUnitsOnly);
  EXPECT_EQ(RuleMatcher::Result::kNoMatch, matcher.match(*regex, costly, &next));
  // The rule's own bound.
  EXPECT_EQ(RuleMatcher::Result::kFailed,
            matcher.match(*regex, std::string(30, 'a') + "b!", &next));
  EXPECT_EQ("the rule's match limit", matcher.failure());
}

// The interpreter's steps are dearer: (*NO_JIT) counts for a hundred.
TEST(RuleRegex, InterpretedPatternsCountMore) {
  const std::unique_ptr<RuleRegex> regex = compiled("(*NO_JIT)(.*a){20}$");
  ASSERT_NE(nullptr, regex);
  EXPECT_FALSE(regex->jit());
  RuleMatcher matcher(regex->group_count());
  MatchBudget budget(kRequestMatchUnits, kUnitsOnly);
  EXPECT_EQ(RuleMatcher::Result::kFailed,
            matcher.match(*regex, "http://h/" + std::string(8000, 'a'), &budget));
  EXPECT_EQ("the rule's match limit", matcher.failure());
  EXPECT_EQ(kRequestMatchUnits - kFirstTryUnits - kRuleMatchUnits, budget.left());
}

// Units are counted afresh at every place where a match may start, so a
// rule can take far longer than its units suggest: the request's time
// stops it. The cases cost hundreds of milliseconds to a second each
// without the time bound.
TEST(RuleRegex, TimeBoundsTheRequest) {
  std::string a_dot;
  for (int i = 0; i < 4050; ++i) {
    a_dot.append("a.");
  }
  const struct {
    const char* pattern;
    std::string subject;
    const char* cheap;  // a subject it matches at once
    const char* failure;
  } cases[] = {
      {R"((?:\w|\.)+\.googlevideo\.com\/videoplayback\?.*[?&]id=([^&]+))",
       "http://www.google.com/search?q=" + a_dot + "-.googlevideo.com/videoplayback?id=1",
       "http://a.googlevideo.com/videoplayback?x&id=1", "the request's matching time is spent"},
      {R"((?:a|%)*(?:#|!))", "http://h/" + std::string(8000, 'a') + "_", "http://h/a!",
       "the request's matching time is spent"},
      // The interpreter's units are weighed to stop it at about the same
      // time: whichever comes first (the units, on this machine; a slower
      // build may reach the deadline first).
      {R"((*NO_JIT)(?:a|%)*(?:#|!))", "http://h/" + std::string(8000, 'a') + "_", "http://h/a!",
       "the rule's match limit"},
  };
  // The programs' time (of the processor: a busy machine does not shorten
  // it).
  constexpr std::int64_t kTime = kRequestMatchTime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::unique_ptr<RuleRegex> regex = compiled(c.pattern);
    ASSERT_NE(nullptr, regex);
    RuleMatcher matcher(regex->group_count());
    MatchBudget budget(kRequestMatchUnits, kTime);
    EXPECT_EQ(RuleMatcher::Result::kFailed, matcher.match(*regex, c.subject, &budget));
    const std::string_view by_time = "the request's matching time is spent";
    if (c.failure != by_time) {
      if (matcher.failure() != by_time) {
        EXPECT_EQ(c.failure, matcher.failure());
      }
      // How much of the time a rule that its units stop has used is up to
      // the machine (about all of it here, more under a sanitizer), so the
      // tries past the deadline are shown on the cases that the clock
      // stops, which end at the deadline.
      continue;
    }
    EXPECT_EQ(by_time, matcher.failure());
    // Past it, a later rule still gets a short try: enough for a cheap
    // match, not for the costly one.
    EXPECT_EQ(RuleMatcher::Result::kMatch, matcher.match(*regex, c.cheap, &budget));
    EXPECT_EQ(RuleMatcher::Result::kFailed, matcher.match(*regex, c.subject, &budget));
    // Once twice its time has passed, nothing more.
    while (matcher.match(*regex, c.cheap, &budget) != RuleMatcher::Result::kFailed) {
    }
    EXPECT_EQ("the request's matching time is spent", matcher.failure());
    // A new request has its own time.
    MatchBudget next(kRequestMatchUnits, kTime);
    EXPECT_EQ(RuleMatcher::Result::kMatch, matcher.match(*regex, c.cheap, &next));
  }
}

// The callout put in front of every pattern changes nothing it means: its
// options first, top-level alternatives, an open \Q, groups; a pattern
// that PCRE2 refuses is refused with its own message and offset.
TEST(RuleRegex, DeadlineCalloutKeepsThePattern) {
  const struct {
    const char* pattern;
    const char* subject;
    bool match;
    const char* group;  // group 1, or null
  } cases[] = {
      {"^a|b$", "cb", true, nullptr},
      {"^a|b$", "bc", false, nullptr},
      {"(*NO_JIT)x(y)", "axyz", true, "y"},
      {"(*LIMIT_MATCH=1000)(*NOTEMPTY)q|(r)", "r", true, "r"},
      {"x\\Qa.b", "xa.b", true, nullptr},
      {"x\\Qa.b", "xaxb", false, nullptr},
      {"(?i)AB(c)", "xabC", true, "C"},
      {"(?|(a)|(b))", "b", true, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::unique_ptr<RuleRegex> regex = compiled(c.pattern);
    ASSERT_NE(nullptr, regex);
    RuleMatcher matcher(regex->group_count());
    const std::string_view held = matcher.hold(c.subject);
    EXPECT_EQ(c.match ? RuleMatcher::Result::kMatch : RuleMatcher::Result::kNoMatch,
              matcher.match(*regex, held));
    if (c.group != nullptr) {
      EXPECT_EQ(c.group, matcher.group(held, 1));
    }
  }
  const struct {
    const char* pattern;
    const char* error;
    std::size_t offset;
  } refused[] = {
      {"a)(b", "unmatched closing parenthesis", 1},
      {"ab\\", "\\ at end of pattern", 3},
      {"(?x)a # note",
       "the pattern ends inside a comment or another open construct; close it", 12},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    std::size_t offset = 0;
    EXPECT_EQ(nullptr, RuleRegex::compile(c.pattern, &error, &offset));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.offset, offset);
  }
}

}  // namespace
