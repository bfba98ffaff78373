#include "safesearch/safesearch_chain.h"

#include <regex.h>

#include <string>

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

// clang-format off
const ChainCase kChainCases[] = {
  // google_safe: ".google." anywhere in U, and "q=" anywhere
  {"http://www.google.com/search?q=cats",            "&safe=strict", "google_safe"},
  {"http://www.google.co.id/search?hl=id&q=x",       "&safe=strict", "google_safe"},
  {"http://www.google.com/",                         "",             ""},
  {"http://google.com/search?q=cats",                "",             ""},
  {"http://example.org/r?u=www.google.com&q=1",      "&safe=strict", "google_safe"},
  {"http://www.google.com/search?aq=f",              "&safe=strict", "google_safe"},
  {"http://www.google.com/search?Q=cats",            "",             ""},
  {"http://www.GOOGLE.com/search?q=cats",            "",             ""},
  // yahoo_safe: dots unescaped, searched in D
  {"http://search.yahoo.com/search?p=cats",          "&vm=r",        "yahoo_safe"},
  {"http://id.searchXyahooYcom/search?p=cats",       "&vm=r",        "yahoo_safe"},
  {"http://search.yahoo.com/search?q=cats",          "",             ""},
  {"http://www.yahoo.com/search.yahoo.com?p=1",      "",             ""},
  // bing_safe
  {"http://www.bing.com/search?q=cats",              "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://www.bing.com/videos/watch?q=cats",        "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://www.bing.com/images",                     "",             ""},
  // youtube_edu: keywords at the start of the value, in lower case
  {"http://www.youtube.com/results?search_query=bugil",        kEdu, "youtube_edu"},
  {"http://www.youtube.com/results?search_query=dangdutan",    kEdu, "youtube_edu"},
  {"http://m.youtube.com/results?search_query=koplo+x",        kEdu, "youtube_edu"},
  {"http://www.youtube.com/results?search_query=x+bugil",      "",   ""},
  {"http://www.youtube.com/results?search_query=Bugil",        "",   ""},
  // not YouTube: on to youtube_safe and ask_safe
  {"http://example.org/?search_query=bugil",         "",             ""},
  // youtube_safe: any host
  {"http://www.youtube.com/results?search_query=porn", "&safe=active", "youtube_safe"},
  {"http://example.org/?search_query=sexygirls",       "&safe=active", "youtube_safe"},
  {"http://www.youtube.com/watch?v=abc",               "&safe=active", "youtube_safe"},
  {"http://example.org/watch?v=abc",                   "&safe=active", "youtube_safe"},
  // ask_safe, tried last
  {"http://www.ask.com/web?q=cats",                  "&adt=0",       "ask_safe"},
  {"http://www.ask.com/watch?q=cats",                "&safe=active", "youtube_safe"},
  {"http://www.ask.com/web",                         "",             ""},
  // one suffix only, even when it is there already
  {"http://www.bing.com/search?q=x&watch?",          "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://www.google.com/search?q=x&safe=strict",   "&safe=strict", "google_safe"},
  // after a trailing CR; "&" even without "?"
  {"http://www.google.com/search?q=cats\r",          "&safe=strict", "google_safe"},
  {"http://www.bing.com/q=",                         "&ADLT=STRICT&filt=all", "bing_safe"},
  // no "/" after the host: the domain patterns see the query too
  {"http://x?u=bing.com&q=1",                        "&ADLT=STRICT&filt=all", "bing_safe"},
  // a port stays in the domain
  {"http://www.bing.com:8080/search?q=1",            "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://www.example.com/",                        "",             ""},
  {"http://",                                        "",             ""},
  // texts are found past a NUL; patterns stop at it
  {"http://www.bing.com/search\0q=1"s,               "&ADLT=STRICT&filt=all", "bing_safe"},
  {"http://example.org/\0.google.?q=1"s,             "",             ""},
};
// clang-format on

TEST(SafeSearchChain, FirstMatchingRuleAppendsItsSuffix) {
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.url);
    const Rewrite r = rewrite_safesearch(c.url);
    EXPECT_EQ(!c.suffix.empty(), r.changed);
    EXPECT_EQ(c.rule, r.rule);
    EXPECT_EQ(c.suffix.empty() ? "" : c.url + c.suffix, r.reply);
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
    {"yahoo_safe", kRequired, {{kAnywhere, {"search"}}, {kAnywhere, {"yahoo"}}}},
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
  for (const ChainCase& c : kChainCases) {
    for (const std::string& url : {c.url, c.url + "q=", c.url.substr(0, c.url.size() / 2),
                                   "http://x?" + c.url, c.url + "\0.google.?q="s}) {
      SCOPED_TRACE(url);
      const Rewrite fast = rewrite_safesearch(url);
      const Rewrite plain = rewrite_safesearch_plain(url);
      EXPECT_EQ(plain.rule, fast.rule);
      EXPECT_EQ(plain.reply, fast.reply);
    }
  }
}

}  // namespace
