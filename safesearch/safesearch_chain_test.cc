#include "safesearch/safesearch_chain.h"

#include <regex.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"

using namespace std::string_literals;

namespace {

struct ChainCase {
  std::string url;
  std::string suffix;  // appended to the URL; "" for unchanged
  std::string rule;
};

const std::string kEdu = "&edufilter=" BRENVIK_EDUFILTER_TOKEN;

// What one rule's row cannot show: URLs that no rule takes, and the bytes
// that a search does not see. Each rule's own cases are the examples in its
// row (RowExamples below).
// clang-format off
const ChainCase kChainCases[] = {
  {"http://www.example.com/",                        "",             ""},
  {"http://",                                        "",             ""},
  // texts are found past a NUL; patterns stop at it
  {"http://www.bing.com/search\0q=1"s,               "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://example.org/\0.google.?q=1"s,             "",             ""},
};
// clang-format on

// Every URL that the tests know: the rows' examples, the URLs they leave
// alone, and the cases above.
std::vector<std::string> every_known_url() {
  std::vector<std::string> urls;
  for (const SafeSearchRule& rule : safesearch_chain()) {
    for (const SafeSearchExample& example : rule.examples) {
      urls.emplace_back(example.url);
    }
    urls.insert(urls.end(), rule.untouched.begin(), rule.untouched.end());
  }
  for (const ChainCase& c : kChainCases) {
    urls.push_back(c.url);
  }
  return urls;
}

TEST(SafeSearchChain, FirstMatchingRuleAppendsItsSuffix) {
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.url);
    const Rewrite r = rewrite_safesearch(c.url);
    EXPECT_EQ(!c.suffix.empty(), r.changed);
    EXPECT_EQ(c.rule, r.rule);
    EXPECT_EQ(c.suffix.empty() ? "" : c.url + c.suffix, r.reply);
  }
}

// Each row's examples get the rule's suffix, and the URLs it leaves alone
// go on unchanged. Every rule with a pattern test also shows URLs that it
// leaves alone.
TEST(SafeSearchChain, RowExamples) {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    SCOPED_TRACE(rule.name);
    EXPECT_FALSE(rule.examples.size() == 0);
    for (const SafeSearchExample& example : rule.examples) {
      SCOPED_TRACE(example.url);
      const Rewrite r = rewrite_safesearch(example.url);
      EXPECT_TRUE(r.changed);
      EXPECT_EQ(rule.name, r.rule);
      EXPECT_EQ(example.reply, r.reply);
    }
    EXPECT_EQ(rule.subject == SafeSearchRule::Subject::kNone, rule.untouched.size() == 0);
    for (const char* url : rule.untouched) {
      SCOPED_TRACE(url);
      const Rewrite r = rewrite_safesearch(url);
      EXPECT_FALSE(r.changed);
      EXPECT_EQ("", r.rule);
    }
  }
}

TEST(SafeSearchChain, EveryPatternCompiles) {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    if (rule.subject == SafeSearchRule::Subject::kNone) {
      continue;
    }
    SCOPED_TRACE(rule.name);
    regex_t compiled;
    ASSERT_EQ(0, regcomp(&compiled, rule.pattern, REG_EXTENDED | REG_NEWLINE));
    regfree(&compiled);
  }
}

// The fast path's decisions, pinned: what each pattern's prefilter decides
// alone (exact), or which texts it needs before the engine decides
// (required). Written out by hand, as what the table was meant to give.
TEST(SafeSearchPatterns, PrefilterDecisions) {
  using Kind = Prefilter::Kind;
  constexpr Kind kExact = Kind::kExact;
  constexpr Kind kRequired = Kind::kRequired;
  constexpr Place kAnywhere = Place::kAnywhere;
  const struct {
    const char* rule;
    Kind kind;
    std::vector<Condition> conditions;
  } rows[] = {
      // clang-format off
    {"google_safe", kExact, {{kAnywhere, {".google."}}}},
    {"yahoo_safe", kRequired, {{kAnywhere, {"yahoo"}}, {kAnywhere, {"search"}}}},
    {"bing_safe", kExact, {{kAnywhere, {"bing.com"}}}},
    {"youtube_edu", kExact, {{kAnywhere, {"youtube.com"}}}},
    {"ask_safe", kExact, {{kAnywhere, {"ask.com"}}}},
      // clang-format on
  };
  std::size_t row = 0;
  for (const SafeSearchRule& rule : safesearch_chain()) {
    if (rule.subject == SafeSearchRule::Subject::kNone) {
      continue;
    }
    SCOPED_TRACE(std::string(rule.name) + ": " + rule.pattern);
    ASSERT_LT(row, std::size(rows)) << "a pattern without a row";
    ASSERT_EQ(std::string(rows[row].rule), rule.name);
    const CompiledPattern compiled(rule.pattern);
    EXPECT_TRUE(compiled.compiled()) << "the syntax does not read it";
    EXPECT_EQ(rows[row].kind, compiled.prefilter().kind());
    EXPECT_EQ(rows[row].conditions, compiled.prefilter().conditions());
    ++row;
  }
  EXPECT_EQ(std::size(rows), row) << "a row without a pattern";
}

// The pattern is "" exactly when the rule has no pattern test.
TEST(SafeSearchChain, PatternOnlyWithItsSubject) {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    EXPECT_EQ(rule.subject == SafeSearchRule::Subject::kNone, *rule.pattern == '\0') << rule.name;
  }
}

TEST(SafeSearchChain, EdufilterToken) {
  const std::string token = BRENVIK_EDUFILTER_TOKEN;
  ASSERT_EQ(22u, token.size());
  for (char c : token) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  }
}

TEST(SafeSearchChain, FastPathEqualsPlainChain) {
  for (const std::string& known : every_known_url()) {
    for (const std::string& url : {known, known + "q=", known.substr(0, known.size() / 2),
                                   "http://x?" + known, known + "\0.google.?q="s}) {
      SCOPED_TRACE(url);
      const Rewrite fast = rewrite_safesearch(url);
      const Rewrite plain = rewrite_safesearch_plain(url);
      EXPECT_EQ(plain.rule, fast.rule);
      EXPECT_EQ(plain.reply, fast.reply);
    }
  }
}

}  // namespace
