#include "pattern/pcre_literals.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Literals = std::optional<std::vector<std::string>>;

TEST(RequiredLiterals, Patterns) {
  // clang-format off
  const struct {
    const char* pattern;
    Literals literals;
  } cases[] = {
      // the community database's shapes: the rarest literal a match needs
      {R"(^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*))", {{".dl.sourceforge.net/"}}},
      {R"(\.(youtube|googlevideo)\.com\/videoplayback\?)",
       {{".youtube.com/videoplayback?", ".googlevideo.com/videoplayback?"}}},
      {R"(^http:\/\/(.*?)\/(ads)\?(.*?))", {{"/ads?"}}},
      {R"(^http:\/\/.*(utm.gif).*)", {{"gif"}}},
      {R"(^https?:\/\/i[1-4]\.ytimg\.com\/(.*))",
       {{"http://i1.ytimg.com/", "http://i2.ytimg.com/", "http://i3.ytimg.com/", "http://i4.ytimg.com/",
         "https://i1.ytimg.com/", "https://i2.ytimg.com/", "https://i3.ytimg.com/", "https://i4.ytimg.com/"}}},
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
      {R"(foo(?=bar)baz)", {{"baz"}}},  // an assertion breaks the run
      {R"(a\x41b\/)", {{"aAb/"}}},
      {R"((?s)abc.def)", {{"def"}}},
      {R"(x[&?]y)", {{"x&y", "x?y"}}},
      {R"([^a]bc)", {{"bc"}}},
      // atomic and possessive parts may refuse some of their texts: not multiplied on
      {R"((?>abc|abd)x)", {{"abc", "abd"}}},
      {R"(ab?+c)", {{"c"}}},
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

}  // namespace
