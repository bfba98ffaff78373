#include "pattern/compiled_pattern.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/url_toolkit.h"

using namespace std::string_literals;

namespace {

using Kind = Prefilter::Kind;

struct PrefilterCase {
  const char* pattern;
  Kind kind;
  std::vector<std::string> literals;
  bool at_start;
  bool at_end;
};

TEST(DerivePrefilter, LiteralsFromThePattern) {
  const PrefilterCase cases[] = {
      // decided without a search
      {R"(twimg\.com/$)",                 Kind::kExact, {"twimg.com/"}, false, true},
      {R"(avg\.(com|cz)/$)",              Kind::kExact, {"avg.com/", "avg.cz/"}, false, true},
      {R"((firefox/releases))",           Kind::kExact, {"firefox/releases"}, false, false},
      {R"(^http://download)",             Kind::kExact, {"http://download"}, true, false},
      {R"(^project/)",                    Kind::kExact, {"project/"}, true, false},
      {R"(\.google\.)",                   Kind::kExact, {".google."}, false, false},
      {"^a$",                             Kind::kExact, {"a"}, true, true},
      {"(a|b){1}",                        Kind::kExact, {"a", "b"}, false, false},
      // searched only when a literal occurs
      {R"(\.(jpg|txt)\?x=)",              Kind::kExact, {".jpg?x=", ".txt?x="}, false, false},
      {R"(^http://porn.{1,3}\.xvideos\.com/$)", Kind::kRequired, {".xvideos.com/"}, false, false},
      {R"(/(get_video|videoplayback|videoplay)\?.*id=)", Kind::kRequired,
       {"/get_video?", "/videoplay?", "/videoplayback?"}, false, false},
      {"search.yahoo.com",                Kind::kRequired, {"search"}, false, false},
      {R"(.*\?)",                         Kind::kRequired, {"?"}, false, false},
      {"(ab)+c",                          Kind::kRequired, {"ab"}, false, false},
      {"x(a|b.)y",                        Kind::kRequired, {"x"}, false, false},
      // nothing known
      {"a*",                              Kind::kNone, {}, false, false},
      {"(|.)",                            Kind::kNone, {}, false, false},
      {"a|.",                             Kind::kNone, {}, false, false},
      {R"((a)\1)",                        Kind::kNone, {}, false, false},  // back reference
      {R"(\w+)",                          Kind::kNone, {}, false, false},  // GNU operator
      {"a)",                              Kind::kNone, {}, false, false},  // stray ")"
      {"[a-z]{2}",                        Kind::kNone, {}, false, false},
  };
  for (const PrefilterCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Prefilter p = derive_prefilter(c.pattern);
    EXPECT_EQ(c.kind, p.kind);
    EXPECT_EQ(c.literals, p.literals);
    EXPECT_EQ(c.at_start, p.at_start);
    EXPECT_EQ(c.at_end, p.at_end);
  }
}

struct AnchoredCase {
  const char* pattern;
  std::vector<std::string> starts;
  std::vector<std::string> ends;
};

TEST(DerivePrefilter, AnchoredBeginningsAndEndings) {
  const AnchoredCase cases[] = {
      {R"(^http://porn.{1,3}\.xvideos\.com/$)",      {"http://porn"}, {".xvideos.com/"}},
      {R"(^http://(|.{1,2}\.)media\.tumblr\.com/$)", {"http://"}, {"media.tumblr.com/"}},
      {R"(^http://(img|static)[0-9]\.)",              {"http://img", "http://static"}, {}},
      {R"(^http://dc[0-9]*\.4shared\.com/$)",         {"http://dc"}, {".4shared.com/"}},
      {R"((ab|c.d)/$)",                               {}, {"ab/", "d/"}},
      // no anchor, nothing anchored; an optional part ends what is known
      {R"(a.b)",                                      {}, {}},
      {R"(^ab?.c$)",                                  {"a"}, {"c"}},
      {R"(^a.(b|)$)",                                 {"a"}, {}},
  };
  for (const AnchoredCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Prefilter p = derive_prefilter(c.pattern);
    EXPECT_EQ(Kind::kRequired, p.kind);
    EXPECT_EQ(c.starts, p.starts);
    EXPECT_EQ(c.ends, p.ends);
  }
}

TEST(DerivePrefilter, SecondRequiredLiteral) {
  const Prefilter msn = derive_prefilter(R"(^http://(img|content).{1,2}.catalog.video.msn.com/)");
  EXPECT_EQ((std::vector<std::string>{"http://content", "http://img"}), msn.literals);
  EXPECT_EQ(std::vector<std::string>{"catalog"}, msn.also);
  // too short to be worth a scan, or the same as the anchored ending
  EXPECT_TRUE(derive_prefilter("abcd.xy").also.empty());
  EXPECT_TRUE(derive_prefilter(R"(^http://porn.{1,3}\.xvideos\.com/$)").also.empty());
  // only for a single branch
  EXPECT_TRUE(derive_prefilter("(abcd.xyz)|q").also.empty());
}

TEST(DerivePrefilter, SmallBracketSetsAreLiterals) {
  const PrefilterCase cases[] = {
      {R"(^http://a[0-9]\.)", Kind::kExact,
       {"http://a0.", "http://a1.", "http://a2.", "http://a3.", "http://a4.", "http://a5.", "http://a6.",
        "http://a7.", "http://a8.", "http://a9."}, true, false},
      {"x[&?]y",               Kind::kExact, {"x&y", "x?y"}, false, false},
      {"[ba]c$",               Kind::kExact, {"ac", "bc"}, false, true},
      // negation, classes, "-" or "]" as members, wide ranges: unknown
      {"x[^a]",                Kind::kExact, {"x"}, false, false},
      {"x[[:digit:]]",         Kind::kExact, {"x"}, false, false},
      {"x[a-]",                Kind::kExact, {"x"}, false, false},
      {"x[]a]",                Kind::kExact, {"x"}, false, false},
      {"x[a-z]",               Kind::kExact, {"x"}, false, false},
      {"x[9-0]",               Kind::kExact, {"x"}, false, false},
  };
  for (const PrefilterCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Prefilter p = derive_prefilter(c.pattern);
    if (c.literals == std::vector<std::string>{"x"}) {
      // The set is unknown: "x" is only required.
      EXPECT_EQ(Kind::kRequired, p.kind);
    } else {
      EXPECT_EQ(c.kind, p.kind);
      EXPECT_EQ(c.at_start, p.at_start);
      EXPECT_EQ(c.at_end, p.at_end);
    }
    EXPECT_EQ(c.literals, p.literals);
  }
}

TEST(LiteralFinder, AgreesWithFind) {
  // lengths 1 to 17: the short compares switch at 4, 8 and 16 bytes
  const std::string literals[] = {".google.", "q=", "x", "search_query=porn", "watch?", "abcabd", "/$",
                                  "abc", "abcd", "abcde", "abcdefg", "abcdefghi", "abcdefghijklmno",
                                  "abcdefghijklmnop", "abcdefghijklmnopq"};
  const std::string texts[] = {
      "", "x", "http://www.google.com/search?q=1", "http://www.googlecom/", ".google", "abcabcabd",
      "abcab", "q", "q=", "=q=", "search_query=pornsearch_query=porn", "a/watch?v=1", "a\0.google.x"s,
      "/$/$", "/", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaax",
      "xabcdefghijklmnopqx", "abcdefghijklmnoq", "abcdefghijklmnopQ", "abcdXfghijklmnop", "abcdefgX",
      "Xbcdefg", "abcdefghi", "abcdefghX", "abcabcde", "abcdXbcde",
  };
  for (const std::string& literal : literals) {
    const LiteralFinder finder(literal);
    for (const std::string& text : texts) {
      SCOPED_TRACE(literal + " in " + text);
      EXPECT_EQ(text.find(literal) != std::string::npos, finder.found_in(text));
      EXPECT_EQ(text.find(literal) != std::string::npos, finder.found_in_scalar(text));
    }
  }
}

// Texts long enough for the sixteen-place blocks: the literal at every
// place of a text of 1 to 70 bytes, so at the first and last place of each
// block and of the overlapping final block, and texts where only one of its
// rare bytes, or both at the wrong distance, occur.
TEST(LiteralFinder, EveryPlaceOfLongTexts) {
  const std::string literals[] = {"/speedtest/", "firefox/releases", "xv", ".xvideos.com/", "aa", "q\0z"s,
                                  "search_query=porn", "fbcdn-profile-a.akamaihd.net/"};
  for (const std::string& literal : literals) {
    const LiteralFinder finder(literal);
    // Texts shorter than the literal, of one block and more, never hold it.
    for (std::size_t size = 0; size < literal.size(); ++size) {
      ASSERT_FALSE(finder.found_in(std::string(size, literal[0])));
      ASSERT_FALSE(finder.found_in(literal.substr(0, size)));
    }
    for (std::size_t size = literal.size(); size <= 70; ++size) {
      for (std::size_t at = 0; at + literal.size() <= size; ++at) {
        std::string text(size, '-');
        text.replace(at, literal.size(), literal);
        SCOPED_TRACE(literal + " in " + text);
        ASSERT_TRUE(finder.found_in(text));
        ASSERT_TRUE(finder.found_in_scalar(text));
        // One byte short of the literal: still no match anywhere.
        std::string cut = text;
        cut[at + literal.size() - 1] = '#';
        ASSERT_EQ(cut.find(literal) != std::string::npos, finder.found_in(cut));
        // The literal's bytes without it: its first and last bytes apart.
        std::string apart(size, '-');
        apart[at] = literal.front();
        apart[size - 1] = literal.back();
        ASSERT_EQ(apart.find(literal) != std::string::npos, finder.found_in(apart));
      }
    }
  }
}

// Seeded random texts over a small alphabet, so that partial matches are
// common.
class RandomTexts {
 public:
  RandomTexts(std::uint32_t seed, std::string alphabet) : state_(seed), alphabet_(std::move(alphabet)) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // `min` to `max` bytes of the alphabet.
  std::string text(std::size_t min, std::size_t max) {
    std::string text(min + next() % (max - min + 1), ' ');
    for (char& c : text) {
      c = alphabet_[next() % alphabet_.size()];
    }
    return text;
  }

 private:
  std::uint32_t state_;
  std::string alphabet_;
};

// Both paths agree with std::string::find.
TEST(LiteralFinder, RandomTextsAgreeWithFind) {
  RandomTexts random(20121216, "abx/.\0"s);
  for (int round = 0; round < 20000; ++round) {
    const std::string literal = random.text(1, 6);
    const std::string text = random.text(0, 89);
    const LiteralFinder finder(literal);
    const bool expected = text.find(literal) != std::string::npos;
    ASSERT_EQ(expected, finder.found_in(text)) << literal << " in " << text;
    ASSERT_EQ(expected, finder.found_in_scalar(text)) << literal << " in " << text;
  }
}

std::uint64_t found_by_find(const std::vector<std::string>& literals, const std::string& text) {
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (text.find(literals[i]) != std::string::npos) {
      found |= std::uint64_t{1} << i;
    }
  }
  return found;
}

bool any_found(const std::vector<std::string>& literals, const std::string& text) {
  return found_by_find(literals, text) != 0;
}

// Sets of every shape: literals sharing a pair ("_q"), a pair at a literal's
// first or last place, one-byte and empty literals (searched one at a time),
// more than four pairs, more pairs than a block compares, nothing at all.
// Each literal is put at every place of texts of 1 to 70 bytes, and a text
// holding all but its last byte must not count.
TEST(AnyLiteralFinder, EveryLiteralAtEveryPlace) {
  const std::vector<std::string> sets[] = {
      {"q=", "p=", "search_query=bugil", "search_query=porn", "search_query=sexy", "watch?"},
      {".jpg?x=", ".txt?x=", "firefox/releases"},
      {"ab", "ba", "abc", "bab"},
      {"x", "yz"},
      {"a\0b"s, "\n\n"s},
      {"a1", "b2", "c3", "d4", "e5", "f6"},
      {"a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8", "i9"},
      {"zz"},
  };
  for (const std::vector<std::string>& literals : sets) {
    const AnyLiteralFinder finder(literals);
    for (const std::string& literal : literals) {
      for (std::size_t size = literal.size(); size <= 70; ++size) {
        for (std::size_t at = 0; at + literal.size() <= size; ++at) {
          std::string text(size, '-');
          text.replace(at, literal.size(), literal);
          SCOPED_TRACE(literal + " in " + text);
          ASSERT_TRUE(finder.found_in(text));
          ASSERT_TRUE(finder.found_in_each(text));
          ASSERT_EQ(found_by_find(literals, text), finder.found_mask(text));
          std::string cut = text;
          cut[at + literal.size() - 1] = '#';
          ASSERT_EQ(any_found(literals, cut), finder.found_in(cut));
          ASSERT_EQ(found_by_find(literals, cut), finder.found_mask(cut));
        }
      }
    }
    for (std::size_t size = 0; size <= 70; ++size) {
      ASSERT_FALSE(finder.found_in(std::string(size, '-')));
      ASSERT_EQ(0u, finder.found_mask(std::string(size, '-')));
    }
  }
  // Every literal of a set in one text, the same literal twice in a set.
  const std::vector<std::string> search = {"q=", "p=", "search_query=porn", "watch?", "q="};
  const AnyLiteralFinder finder(search);
  EXPECT_EQ(0b11111u, finder.found_mask("http://www.example.com/watch?q=1&p=2&search_query=porn"));
  EXPECT_EQ(0b10001u, finder.found_mask("http://www.example.com/search?q=cats&x=aaaaaaaaaaaa"));
  EXPECT_EQ(0b00100u, finder.found_mask("http://www.example.com/results?search_query=pornx"));
  EXPECT_FALSE(AnyLiteralFinder({}).found_in("http://www.example.com/?q=1"));
  EXPECT_TRUE(AnyLiteralFinder({"q=", ""}).found_in("http://www.example.com/"));
}

// Random sets and texts, so that pairs occur often without their literals:
// every path agrees with std::string::find.
TEST(AnyLiteralFinder, RandomSetsAgreeWithFind) {
  RandomTexts random(20121217, "abx/=\0"s);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> literals(1 + random.next() % 10);
    for (std::string& literal : literals) {
      literal = random.text(1, 6);
    }
    if (round % 2 == 0) {
      // Mostly sets the blocks take: no one-byte literals.
      for (std::string& literal : literals) {
        literal.resize(std::max<std::size_t>(literal.size(), 2), 'b');
      }
    }
    const std::string text = random.text(0, 89);
    const AnyLiteralFinder finder(literals);
    const bool expected = any_found(literals, text);
    ASSERT_EQ(expected, finder.found_in(text)) << text;
    ASSERT_EQ(expected, finder.found_in_each(text)) << text;
    ASSERT_EQ(found_by_find(literals, text), finder.found_mask(text)) << text;
  }
}

// Patterns whose prefilters take every path: exact and anchored, required
// sets, brackets with "]" and classes, nothing known, and one that does not
// compile.
const char* const kPatterns[] = {
    R"(twimg\.com/$)", R"(avg\.(com|cz)/$)", R"(^http://download)", "^a$", "^$", "",
    R"(\.(jpg|txt)\?x=)", R"(^http://.*/speedtest/.*$)", R"(^http://i(|.)\.)",
    R"(h?profile-ak-.{4}/)", "search.yahoo.com", R"([]a]b)", "[[:digit:]]x", "[^/]+/$",
    R"(^http://a[0-9]\.)", "x[&?]y$", R"(^http://porn.{1,3}\.xvideos\.com/$)", "^(ab|c.d)/$", "^ab?.c$", "^(img|content).{1,2}.catalog.video", R"(^.*\?)", "^(a|b)x", "a.b$",
    "(a|b){1}c", "x(a|)y", "(", R"(a\.b|c)", "^(ab|cd)$", R"(\$x)", "a{0}b", "(ab)*c",
    // unanchored, where a match can begin at one byte, at a set of bytes,
    // anywhere, or with nothing
    "video.*m4v", R"(/(get_video|videoplayback|videoplay)\?.*id=)", R"(.*\?)", "b*$", "(x|y?)z", "[ab]c",
    "x|^y", "a$|b",
    // ".*" then a literal, entered from several places
    "a.*b.*c", "(x|y).*ab", "b.*ab$", "^(a|.b).*ab",
    // "." inside a run of bytes, at its end, after ".*", and a "." that
    // begins one (kept apart)
    R"(^http://t.\.gstatic\.com/$)", "a.b.c", "ab.", "x.*a.c", ".*y.b", ".ab.", "a..b$", "(a.|b.c)x",
};

const std::string kSubjects[] = {
    "", "a", "b", "http://i.twimg.com/", "http://twimg.com/x", "twimg.com/\n", "x\ntwimg.com/",
    "http://avg.cz/", "http://avg.com", "http://download.avast.com/", "http://downloa",
    "a\nb", "a\n", "\na", "http://h/a.jpg?x=1", "http://h/a.jpg?x", "http://h/speedtest/a",
    "http://i1.ytimg.com/", "http://ix.", "hprofile-ak-abcd/", "profile-ak-abc/",
    "search-yahoo.com", "searchXyahooYcom", "]b", "ab", "7x", "x/", "/", "ac", "bc", "xy", "xay",
    "a.b", "aXb", "c", "ab\0", "cd", "abcd", "$x", "b", "ababc", "twimg.com/\0x"s,
    "\0twimg.com/"s, "a\0"s, "http://t.twimg.com/\n", "http://a7.", "http://a7.\nx", "x\nhttp://a7.",
    "x&y", "x?y", "x?y\n", "x&yz", "http://porn1.xvideos.com/", "http://porn.xvideos.com/",
    "http://porn1.xvideos.com/\nhttp://porn2.xvideos.com/", "ab/", "cxd/", "ab/\nx", "cd/", "axc", "abc", "abxc", "ac", "imgx.catalog.video", "img.catalog", "imgxycatalogxvideo", "content1.catalog.video\n", "a\nb?", "x\nbx", "a\nb", "a\nb\nc", "ab\nq",
    "xvideoxm4v", "m4vvideo", "videom4", "vvideo m4v", "/videoplay?x&id=", "/get_video?id", "a/videoplayback?", "z", "yz",
    "xyz", "bbb", "bbba", "abc?", "cab", "y", "xy", "ba", "a",
    "xabyab", "yxxab", "bab", "babb", "abbab", "aXbYc", "acb", "abcab", "cbab", "xbab",
    "http://t1.gstatic.com/", "http://t.gstatic.com/", "http://t12.gstatic.com/", "http://t1.gstatic.com/x",
    "http://t1Xgstatic.com/", "a\nb\nc", "aXbXc", "a.b.c", "xya.c", "xyzaQc", "a.c", "yxb", "y\nxb", "zab.",
    "zab", "aXYb", "a\nYb", "aXb", "bqcx", "aqx", "b\ncx", "aQbXcDabXc",
};

TEST(CompiledPattern, AgreesWithRegexMatch) {
  for (const char* pattern : kPatterns) {
    const CompiledPattern compiled(pattern);
    for (const std::string& subject : kSubjects) {
      SCOPED_TRACE(std::string(pattern) + " ~ " + subject);
      const bool want = regexMatch(pattern, subject) == 1;
      EXPECT_EQ(want, compiled.matches(subject));
      EXPECT_EQ(want, compiled.search(subject));
      if (is_plain_line(subject)) {
        EXPECT_EQ(want, compiled.matches_line(subject));
      }
    }
  }
}

TEST(CompiledPattern, SubjectInsideALongerBuffer) {
  // The search is bounded by length, not by a NUL after the subject.
  const std::string buffer = "http://i.twimg.com/more";
  const std::string_view domain = std::string_view(buffer).substr(0, 19);
  EXPECT_TRUE(CompiledPattern(R"(twimg\.com/$)").search(domain));
  EXPECT_FALSE(CompiledPattern(R"(/more)").search(domain));
  EXPECT_FALSE(CompiledPattern(R"(com/m)").matches(domain));
}

TEST(CompiledPattern, UncompilablePatternNeverMatches) {
  const CompiledPattern bad("(unclosed");
  EXPECT_FALSE(bad.compiled());
  EXPECT_FALSE(bad.matches("(unclosed"));
  EXPECT_FALSE(bad.search("anything"));
}

TEST(CutAtNul, StopsAtTheFirstNul) {
  EXPECT_EQ("ab", cut_at_nul("ab\0cd"s));
  EXPECT_EQ("abc", cut_at_nul("abc"));
  EXPECT_EQ("", cut_at_nul("\0"s));
}

// A NUL or a newline at any place of texts of 0 to 40 bytes (the scan goes
// sixteen bytes at a time, the last block overlapping).
TEST(IsPlainLine, FindsANulOrNewlineAnywhere) {
  EXPECT_TRUE(is_plain_line(""));
  for (std::size_t size = 1; size <= 40; ++size) {
    const std::string plain(size, 'a');
    EXPECT_TRUE(is_plain_line(plain)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char bad : {'\0', '\n'}) {
        std::string text = plain;
        text[at] = bad;
        EXPECT_FALSE(is_plain_line(text)) << size << " " << at;
        // Outside the view it does not count.
        EXPECT_TRUE(is_plain_line(std::string_view(text).substr(0, at)));
      }
    }
  }
}

}  // namespace
