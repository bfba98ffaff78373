#include "pattern/compiled_pattern.h"

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/url_toolkit.h"
#include "pattern/syntax.h"

using namespace std::string_literals;

namespace {

// Patterns whose prefilters take every path: exact at each place, required
// sets, brackets with "]" and "-", bytes that are not operators, nothing
// known, and one that does not compile.
// clang-format off
const char* const kPatterns[] = {
    R"(twimg\.com/$)", R"(avg\.(com|cz)/$)", R"(^http://download)", "^a$", "^$", "",
    R"(\.(jpg|txt)\?x=)", R"(^http://.*/speedtest/.*$)", R"(^http://i(|.)\.)",
    R"(h?profile-ak-.{4}/)", "search.yahoo.com", R"([]a]b)", "[a-]x", "[^/]+/$",
    R"(^http://a[0-9]\.)", "x[&?]y$", R"(^http://porn.{1,3}\.xvideos\.com/$)", "^(ab|c.d)/$", "^ab?.c$",
    "^(img|content).{1,2}.catalog.video", R"(^.*\?)", "^(a|b)x", "a.b$", "(a|b){1}c", "x(a|)y", "(",
    R"(a\.b|c)", "^(ab|cd)$", R"(\$x)", "a{0}b", "(ab)*c", "a}b", "x^y", "a$b", "\xe4x", "(|a)", "a+?b",
    "video.*m4v", R"(/(get_video|videoplayback|videoplay)\?.*id=)", R"(.*\?)", "b*$", "(x|y?)z", "[ab]c",
    "x|^y", "a$|b", R"(^http://t.\.gstatic\.com/$)", "a.b.c", "(a.|b.c)x",
};
// clang-format on

// clang-format off
const std::string kSubjects[] = {
    "", "a", "b", "c", "y", "z", "ab", "ac", "bc", "cd", "xy", "yz", "ba", "7x", "x/", "/", "-x", "]b", "$x",
    "axc", "abc", "abxc", "xay", "xyz", "bbb", "bbba", "abc?", "cab", "a.b", "aXb", "abcd", "ababc",
    "a}b", "x^y", "a$b", "\xe4x", "x&y", "x?y", "x&yz", "ab/", "cxd/", "cd/", "a.b.c", "aXbXc", "axc",
    "http://i.twimg.com/", "http://twimg.com/x", "http://avg.cz/", "http://avg.com",
    "http://download.avast.com/", "http://downloa", "http://h/a.jpg?x=1", "http://h/a.jpg?x",
    "http://h/speedtest/a", "http://i1.ytimg.com/", "http://ix.", "hprofile-ak-abcd/", "profile-ak-abc/",
    "search-yahoo.com", "searchXyahooYcom", "http://a7.", "http://porn1.xvideos.com/",
    "http://porn.xvideos.com/", "imgx.catalog.video", "img.catalog", "imgxycatalogxvideo",
    "xvideoxm4v", "m4vvideo", "videom4", "/videoplay?x&id=", "/get_video?id", "a/videoplayback?",
    "http://t1.gstatic.com/", "http://t.gstatic.com/", "http://t12.gstatic.com/",
    // a NUL ends the subject for the search: what follows it never counts
    "ab\0"s, "a\0"s, "twimg.com/\0x"s, "\0twimg.com/"s, "http://i.twimg.com/\0"s, "x\0http://a7."s,
    "ab/\0cd/"s, "http://a7.\0"s, "\0"s, "x&\0y"s,
};
// clang-format on

TEST(CompiledPattern, AgreesWithRegexMatch) {
  for (const char* pattern : kPatterns) {
    const CompiledPattern compiled(pattern);
    for (const std::string& subject : kSubjects) {
      SCOPED_TRACE(std::string(pattern) + " ~ " + subject);
      const bool want = regexMatch(pattern, subject) == 1;
      EXPECT_EQ(want, compiled.matches(subject));
      EXPECT_EQ(want, compiled.search(subject));
    }
  }
}

// Seeded random patterns over a few atoms and operators, and subjects over
// the bytes they name: the prefilter's shortcuts meet every combination.
TEST(CompiledPattern, RandomPatternsAgreeWithRegexMatch) {
  std::uint32_t state = 20121216;
  auto next = [&](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const char* const atoms[] = {"a",     "b",    "ab",      ".", "[ab]", "[^a]",
                               "(a|b)", "(|a)", "(ab|b.)", "^", "$"};
  const char* const repeats[] = {"", "", "", "*", "+", "?", "{2}", "{1,2}"};
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    for (std::uint32_t n = 1 + next(4); n > 0; --n) {
      pattern += atoms[next(std::size(atoms))];
      if (pattern.back() != '^' && pattern.back() != '$') {
        pattern += repeats[next(std::size(repeats))];
      }
    }
    const CompiledPattern compiled(pattern);
    for (int s = 0; s < 8; ++s) {
      std::string subject;
      for (std::uint32_t n = next(7); n > 0; --n) {
        subject += "abcx\0"s[next(5)];
      }
      ASSERT_EQ(regexMatch(pattern, subject) == 1, compiled.matches(subject))
          << pattern << " ~ " << subject;
    }
  }
}

// Lines of many MiB: the engine runs a repeated byte or set in constant
// space, and a search that PCRE2 gives up (a repeated group, which takes
// room for each repetition) is decided by glibc.
TEST(CompiledPattern, LongSubjects) {
  const std::string many(8 << 20, 'a');
  std::string abab;
  for (int i = 0; i < 32000; ++i) {
    abab += "ab";
  }
  const struct {
    const char* pattern;
    std::string subject;
  } cases[] = {
      {R"(^http://.*/speedtest/.*$)", "http://x/speedtest/" + many},
      {R"(^http://.*/speedtest/.*$)", "http://x/speedtest/" + many + "\n"},
      {"video.*m4v", "m4v" + many + "video"},
      {"video.*m4v", "video" + many + "m4v"},
      {R"(^http://porn.{1,3}\.xvideos\.com/$)", "http://porn" + many + ".xvideos.com/"},
      // PCRE2 gives these up (out of stack): glibc decides
      {"(ab)+c", "x" + abab + "c"},
      {"(a|b)*c", std::string(64000, 'a') + "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string subject = c.subject.substr(0, c.subject.find('\n'));
    EXPECT_EQ(regexMatch(c.pattern, subject) == 1, CompiledPattern(c.pattern).matches(subject));
  }
}

TEST(CompiledPattern, SubjectInsideALongerBuffer) {
  // Only the subject's own bytes are searched, not what follows it.
  const std::string buffer = "http://i.twimg.com/more";
  const std::string_view domain = std::string_view(buffer).substr(0, 19);
  EXPECT_TRUE(CompiledPattern(R"(twimg\.com/$)").matches(domain));
  EXPECT_TRUE(CompiledPattern(R"(twimg.com/$)").search(domain));
  EXPECT_FALSE(CompiledPattern("/more").matches(domain));
  EXPECT_FALSE(CompiledPattern("m.re").search(domain));
}

// A pattern that glibc does not compile never matches, nor does one that
// the syntax does not read.
TEST(CompiledPattern, PatternsNotReadNeverMatch) {
  for (const char* pattern : {"(unclosed", R"(\w+)", "[[:digit:]]x", R"((a)\1)"}) {
    const CompiledPattern bad(pattern);
    EXPECT_FALSE(bad.compiled()) << pattern;
    EXPECT_FALSE(bad.matches("(unclosed 7x aa")) << pattern;
    EXPECT_FALSE(bad.search("(unclosed 7x aa")) << pattern;
  }
}

// The engine reads the tree as the syntax read the pattern: each byte, set
// and repetition spelled so that PCRE2 has one way to read it. (Stacked
// repetitions, which PCRE2 would read as lazy or possessive, and repeated
// sequences become groups.)
TEST(Pcre2Source, SpellsOutTheTree) {
  const struct {
    const char* pattern;
    const char* source;
  } cases[] = {
      {R"(twimg\.com/$)", R"(twimg\x{2e}com\x{2f}$)"},
      {"^a.[b-d]{2,}$", R"(^a[\x{00}-\x{09}\x{0b}-\x{ff}][b-d]{2,}$)"},
      {"(|a)x", R"((?:|a)x)"},
      {"a+?b*+(ab){2}", R"((?:a{1,}){0,1}(?:b{0,}){1,}(?:ab){2,2})"},
      {"[^]a]", R"([\x{00}-\x{09}\x{0b}-\x{5c}\x{5e}-\x{60}b-\x{ff}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.source, pcre2_source(*parse_pattern(c.pattern))) << c.pattern;
  }
}

TEST(SearchedPart, StopsAtTheFirstNul) {
  EXPECT_EQ("ab", searched_part("ab\0cd"s));
  EXPECT_EQ("abc", searched_part("abc"));
  EXPECT_EQ("", searched_part("\0"s));
  EXPECT_EQ("", searched_part(""));
}

// The programs run in the C locale, where glibc reads one byte as one
// character. In another one glibc may read several bytes as one character,
// and ranges by collation order, which the syntax does not follow: there
// no pattern is read, and every rule stops matching at once instead of
// some answers differing from glibc's unnoticed.
TEST(CompiledPattern, NothingReadOutsideTheCLocale) {
  ASSERT_EQ(std::string("C"), std::setlocale(LC_ALL, nullptr));
  const char* const patterns[] = {R"(twimg\.com/$)", "[a-c]x", "^.$"};
  for (const char* pattern : patterns) {
    EXPECT_TRUE(CompiledPattern(pattern).compiled()) << pattern;
  }
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  // In this locale glibc's "." takes a two-byte character whole.
  EXPECT_EQ(1, regexMatch("^.$", "\xc3\xa4"));
  for (const char* pattern : patterns) {
    EXPECT_FALSE(CompiledPattern(pattern).compiled()) << pattern;
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
