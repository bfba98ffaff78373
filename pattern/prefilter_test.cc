/*
 * Checks how patterns given as text turn into prefilters, and what those then say of subjects. One
 * helper parses a pattern and builds the prefilter from its tree; the tests compare its kind and
 * conditions, the texts it offers an index, or its answer to a check. Conditions are compared as
 * ordered lists, so a change in their order fails as surely as a change in their texts.
 */
#include "pattern/prefilter.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern/syntax.h"

// A condition in a failure message: its place and texts.
void PrintTo(const Condition& c, std::ostream* out) {
  *out << static_cast<int>(c.place) << ":" << ::testing::PrintToString(c.texts);
}

namespace {

using Kind = Prefilter::Kind;
using Answer = Prefilter::Answer;

Prefilter prefilter_of(const char* pattern) {
  const std::optional<PatternNode> tree = parse_pattern(pattern);
  // A pattern that the parser does not read gives the default prefilter, kNone without conditions.
  // That equals the result for a pattern that is read but yields no condition, so the rows cannot
  // tell the two apart.
  return tree ? Prefilter(*tree) : Prefilter();
}

struct PrefilterCase {
  const char* pattern;
  Kind kind;
  // In the order of checking: for a required prefilter the end comes before the start, and texts
  // anywhere come last. Empty for kNone.
  std::vector<Condition> conditions;
};

constexpr Place kStart = Place::kStart;
constexpr Place kEnd = Place::kEnd;
constexpr Place kWhole = Place::kWhole;
constexpr Place kAnywhere = Place::kAnywhere;

// The texts of one condition are listed in byte order, not as the pattern has them: the row with
// (img|content) expects the content text first. A second set of texts found anywhere needs at
// least three bytes in each, so "id=" and "search" become conditions of their own while the "ab"
// of "xkcd.ab" does not.
TEST(Prefilter, DerivedFromThePattern) {
  // clang-format off
  const PrefilterCase cases[] = {
    // exact: the condition decides
    {R"(twimg\.com/$)",          Kind::kExact, {{kEnd, {"twimg.com/"}}}},
    {R"(avg\.(com|cz)/$)",       Kind::kExact, {{kEnd, {"avg.com/", "avg.cz/"}}}},
    {R"((firefox/releases))",    Kind::kExact, {{kAnywhere, {"firefox/releases"}}}},
    {R"(^http://download)",      Kind::kExact, {{kStart, {"http://download"}}}},
    {"^a$",                      Kind::kExact, {{kWhole, {"a"}}}},
    {"^$",                       Kind::kExact, {{kWhole, {""}}}},
    {"",                         Kind::kExact, {{kAnywhere, {""}}}},
    {"(a|b){1}",                 Kind::kExact, {{kAnywhere, {"a", "b"}}}},
    {"(|a)",                     Kind::kExact, {{kAnywhere, {"", "a"}}}},
    {R"(\.(jpg|txt)\?x=)",       Kind::kExact, {{kAnywhere, {".jpg?x=", ".txt?x="}}}},
    {"colou?r",                  Kind::kExact, {{kAnywhere, {"color", "colour"}}}},
    {R"(^http://i(|.)\.)",       Kind::kRequired, {{kStart, {"http://i"}}}},
    // small bracket sets count as texts; larger ones, negated ones and "." do not
    {R"(^http://a[0-9]\.)",      Kind::kExact, {{kStart, {"http://a0.", "http://a1.", "http://a2.",
                                  "http://a3.", "http://a4.", "http://a5.", "http://a6.", "http://a7.",
                                  "http://a8.", "http://a9."}}}},
    {"x[&?]y",                   Kind::kExact, {{kAnywhere, {"x&y", "x?y"}}}},
    {"x[a-z]",                   Kind::kRequired, {{kAnywhere, {"x"}}}},
    {"x[^a]",                    Kind::kRequired, {{kAnywhere, {"x"}}}},
    // required: the conditions hold for every match, the search decides
    {R"(^http://porn.{1,3}\.xvideos\.com/$)", Kind::kRequired,
     {{kEnd, {".xvideos.com/"}}, {kStart, {"http://porn"}}}},
    {R"(^http://(|.{1,2}\.)media\.tumblr\.com/$)", Kind::kRequired,
     {{kEnd, {"media.tumblr.com/"}}, {kStart, {"http://"}}}},
    {R"(^http://dc[0-9]*\.4shared\.com/$)", Kind::kRequired,
     {{kEnd, {".4shared.com/"}}, {kStart, {"http://dc"}}}},
    {R"(/(get_video|videoplayback|videoplay)\?.*id=)", Kind::kRequired,
     {{kAnywhere, {"/get_video?", "/videoplay?", "/videoplayback?"}}, {kAnywhere, {"id="}}}},
    {"search.yahoo.com",         Kind::kRequired, {{kAnywhere, {"yahoo"}}, {kAnywhere, {"search"}}}},
    {R"(.*\?)",                  Kind::kRequired, {{kAnywhere, {"?"}}}},
    {"(ab)+c",                   Kind::kRequired, {{kAnywhere, {"ab"}}}},
    {"x(a|b.)y",                 Kind::kRequired, {{kAnywhere, {"x"}}}},
    {"(ab|c.d)/$",               Kind::kRequired, {{kEnd, {"ab/", "d/"}}}},
    {"^ab?.c$",                  Kind::kRequired, {{kEnd, {"c"}}, {kStart, {"a", "ab"}}}},
    // a second required text, when it is long enough to rule out on its own
    {R"(^http://(img|content).{1,2}.catalog.video.msn.com/)", Kind::kRequired,
     {{kStart, {"http://content", "http://img"}}, {kAnywhere, {"catalog"}}}},
    {"xkcd.ab",                  Kind::kRequired, {{kAnywhere, {"xkcd"}}}},
    // nothing known
    {"a*",                       Kind::kNone, {}},
    {"(|.)",                     Kind::kNone, {}},
    {"a|.",                      Kind::kNone, {}},
    {"[a-z]{2}",                 Kind::kNone, {}},
    {R"((a)\1)",                 Kind::kNone, {}},  // not read: a back reference
    {R"(\w+)",                   Kind::kNone, {}},  // not read: a GNU operator
    {"[[:digit:]]x",             Kind::kNone, {}},  // not read: a class
  };
  // clang-format on
  for (const PrefilterCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Prefilter p = prefilter_of(c.pattern);
    EXPECT_EQ(c.kind, p.kind());
    // Uses Condition's defaulted ==, so place and texts both count. The PrintTo above is found by
    // argument-dependent lookup and has to stay in Condition's namespace, outside the unnamed one.
    EXPECT_EQ(c.conditions, p.conditions());
  }
}

// The questions of an index over patterns: endings, beginnings, texts
// contained. A whole-subject condition answers all three.
TEST(Prefilter, EndingsBeginningsContained) {
  // The accessors return references into the prefilter's conditions, so it has to live as long as
  // they are used.
  const Prefilter xvideos = prefilter_of(R"(^http://porn.{1,3}\.xvideos\.com/$)");
  EXPECT_EQ(std::vector<std::string>{".xvideos.com/"}, xvideos.endings());
  EXPECT_EQ(std::vector<std::string>{"http://porn"}, xvideos.beginnings());
  // With no kAnywhere or kWhole condition here, contained() falls back to the text at the end,
  // which it looks for before the one at the start.
  EXPECT_EQ(std::vector<std::string>{".xvideos.com/"}, xvideos.contained());

  // The ".*" before "$" leaves no known ending, while "/speedtest/" gives a kAnywhere condition,
  // which contained() prefers to the beginning.
  const Prefilter speedtest = prefilter_of(R"(^http://.*/speedtest/.*$)");
  EXPECT_TRUE(speedtest.endings().empty());
  EXPECT_EQ(std::vector<std::string>{"http://"}, speedtest.beginnings());
  EXPECT_EQ(std::vector<std::string>{"/speedtest/"}, speedtest.contained());

  const Prefilter whole = prefilter_of("^(ab|cd)$");
  EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), whole.endings());
  EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), whole.beginnings());
  EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), whole.contained());

  const Prefilter none = prefilter_of("a*");
  EXPECT_TRUE(none.endings().empty() && none.beginnings().empty() && none.contained().empty());
}

struct CheckCase {
  const char* pattern;
  // As a C string it ends at its first NUL, so a row cannot hold one inside the subject.
  const char* subject;
  Answer answer;
};

// In the three rows that share a required pattern the end is compared first. The subject with a
// trailing x fails there, the one on www passes it but fails at the start, and the remaining one
// passes both, which still means kSearch because the prefilter is not exact. "a*" has no condition
// to fail, so it needs the search too.
TEST(Prefilter, CheckOfASubject) {
  // clang-format off
  const CheckCase cases[] = {
    {R"(twimg\.com/$)",     "http://a1.twimg.com/",     Answer::kMatch},
    {R"(twimg\.com/$)",     "http://a1.twimg.com/x",    Answer::kNoMatch},
    {"^a$",                 "a",                        Answer::kMatch},
    {"^a$",                 "ab",                       Answer::kNoMatch},
    {R"(^http://download)", "http://download.x/",       Answer::kMatch},
    {R"(^http://download)", "http://x.download/",       Answer::kNoMatch},
    {R"(^http://porn.{1,3}\.xvideos\.com/$)", "http://porn1.xvideos.com/",   Answer::kSearch},
    {R"(^http://porn.{1,3}\.xvideos\.com/$)", "http://porn1.xvideos.com/x",  Answer::kNoMatch},
    {R"(^http://porn.{1,3}\.xvideos\.com/$)", "http://www.xvideos.com/",     Answer::kNoMatch},
    {"a*",                  "anything",                 Answer::kSearch},
  };
  // clang-format on
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
    EXPECT_EQ(c.answer, prefilter_of(c.pattern).check(c.subject));
  }
}

}  // namespace
