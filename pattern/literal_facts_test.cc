#include "pattern/literal_facts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern/pcre_literals.h"
#include "pattern/prefilter.h"
#include "pattern/syntax.h"

namespace {

TEST(LiteralFacts, Ranking) {
  // clang-format off
  const struct {
    LiteralSet better;
    LiteralSet worse;
  } cases[] = {
      {{"/speedtest/"},         {"http://"}},           // what every URL holds tells nothing
      {{"yahoo"},               {"search"}},            // rarer bytes, though shorter
      {{"x"},                   {"/."}},
      {{"zq", "kx"},            {"zq", "/"}},           // a set is as common as its most common member
      {{"abc"},                 {"cab", "bca"}},        // as rare: fewer members
      {{"a"},                   {}},                    // anything beats nothing
      {{"a"},                   {"", "zzz"}},           // the empty text is in every subject
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.better) + " over " + ::testing::PrintToString(c.worse));
    EXPECT_TRUE(better_requirement(c.better, c.worse));
    EXPECT_FALSE(better_requirement(c.worse, c.better));
  }
  EXPECT_FALSE(better_requirement({"ab"}, {"ab"}));
  EXPECT_FALSE(better_requirement({}, {}));
}

TEST(LiteralFacts, Operations) {
  const LiteralFacts ab = exactly({"ab"});
  const LiteralFacts xy = exactly({"x", "y"});
  const LiteralFacts unknown;

  const LiteralFacts abxy = sequence_of({ab, xy});
  EXPECT_TRUE(abxy.exact);
  EXPECT_EQ((LiteralSet{"abx", "aby"}), abxy.texts);

  const LiteralFacts gap = sequence_of({ab, unknown, exactly({"zq"})});
  EXPECT_FALSE(gap.exact);
  EXPECT_EQ(LiteralSet{"zq"}, gap.texts);
  EXPECT_EQ(LiteralSet{"ab"}, gap.also);
  EXPECT_EQ(LiteralSet{"ab"}, gap.starts);
  EXPECT_EQ(LiteralSet{"zq"}, gap.ends);

  const LiteralFacts either = alternation_of({ab, xy});
  EXPECT_TRUE(either.exact);
  EXPECT_EQ((LiteralSet{"ab", "x", "y"}), either.texts);
  // Required sets lose the members that hold another: "abc" holds "b".
  const LiteralFacts loose =
      alternation_of({gap, sequence_of({exactly({"abc"}), unknown}), exactly({"b"})});
  EXPECT_FALSE(loose.exact);
  EXPECT_EQ((LiteralSet{"b", "zq"}), loose.texts);
  EXPECT_TRUE(alternation_of({ab, unknown}).texts.empty());

  const LiteralFacts optional = repeat_of(ab, 0, 1);
  EXPECT_TRUE(optional.exact);
  EXPECT_EQ((LiteralSet{"", "ab"}), optional.texts);
  EXPECT_FALSE(rules_out(repeat_of(ab, 0, -1).texts));
  const LiteralFacts some = repeat_of(ab, 2, 5);
  EXPECT_FALSE(some.exact);
  EXPECT_EQ(LiteralSet{"ab"}, some.texts);
  EXPECT_EQ(LiteralSet{"ab"}, some.starts);
  EXPECT_EQ(LiteralSet{"ab"}, some.ends);

  // Past the caps a run is cut: each piece still counts.
  const LiteralFacts digit = exactly({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
  EXPECT_FALSE(sequence_of({digit, digit}).exact);
  const LiteralFacts long_run = sequence_of({exactly({std::string(40, 'q')}),
                                             exactly({std::string(40, 'z')})});
  EXPECT_FALSE(long_run.exact);
  EXPECT_EQ(LiteralSet{std::string(40, 'z')}, long_run.texts);
}

// The same pattern in both syntaxes gives the same literals: what the
// prefilter requires anywhere of a POSIX pattern is what the rule-file
// screen requires of it as a PCRE2 pattern.
TEST(LiteralFacts, BothSyntaxesAgree) {
  // clang-format off
  const char* const patterns[] = {
      R"(a(b|c)d)", R"(colou?r)", R"(x+yz)", R"((ab)+c)", "search.yahoo.com",
      R"(/(get_video|videoplayback|videoplay)\?.*id=)", R"(\.(jpg|txt)\?x=)", R"(x[&?]y)",
      R"([a-z]+\.example\.com)", R"(video.*m4v)", R"((ab|c.d)/)", R"(h?profile-ak-.{4}/)",
      R"(img[0-9]\.cdn)", R"((zq){2,3})",
  };
  // clang-format on
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const std::optional<PatternNode> tree = parse_pattern(pattern);
    ASSERT_TRUE(tree.has_value());
    const Prefilter posix(*tree);
    ASSERT_NE(Prefilter::Kind::kNone, posix.kind());
    EXPECT_EQ(simplified(posix.contained()), required_literals(pattern).value_or(LiteralSet{}));
  }
}

}  // namespace
