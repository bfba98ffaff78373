#include "pattern/literal_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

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
  EXPECT_EQ(2u, screen.always_count());
  const struct {
    std::string text;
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
    EXPECT_EQ(c.want, candidate_rules(screen, c.text, literals.size()));
  }
  // Many rules: the bits of every word.
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back({"/site" + std::to_string(i) + "/"});
  }
  const LiteralScreen big(many);
  EXPECT_EQ((std::vector<std::size_t>{7, 130, 199}),
            candidate_rules(big, "http://h/site130/a/site7/site199/", many.size()));
}

}  // namespace
