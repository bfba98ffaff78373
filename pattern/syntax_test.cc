#include "pattern/syntax.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>

namespace {

// The tree in a compact form: a byte as itself, a set of up to eight bytes
// as "[...]" and a larger one as "<count>"; "(a b)" a sequence, "(a|b)" an
// alternation, "x{m,n}" a repetition ("x{m,}" without a limit).
std::string show(const PatternNode& node) {
  using Kind = PatternNode::Kind;
  switch (node.kind) {
    case Kind::kByte: {
      if (node.bytes.count() == 1) {
        for (std::size_t b = 0; b < 256; ++b) {
          if (node.bytes[b]) {
            return std::string(1, static_cast<char>(b));
          }
        }
      }
      if (node.bytes.count() > 8) {
        return "<" + std::to_string(node.bytes.count()) + ">";
      }
      std::string set = "[";
      for (std::size_t b = 0; b < 256; ++b) {
        if (node.bytes[b]) {
          set += static_cast<char>(b);
        }
      }
      return set + "]";
    }
    case Kind::kLineStart:
      return "^";
    case Kind::kLineEnd:
      return "$";
    case Kind::kSequence:
    case Kind::kAlternation: {
      std::string out = "(";
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) {
          out += node.kind == Kind::kSequence ? " " : "|";
        }
        out += show(node.children[i]);
      }
      return out + ")";
    }
    case Kind::kRepeat:
      return show(node.children[0]) + "{" + std::to_string(node.min) + "," +
             (node.max == PatternNode::kUnbounded ? "" : std::to_string(node.max)) + "}";
  }
  return "?";
}

struct ParseCase {
  const char* pattern;
  const char* tree;  // nullptr: not read
};

TEST(ParsePattern, TheSyntaxOfTheRuleTables) {
  // clang-format off
  const ParseCase cases[] = {
    // bytes, escaped punctuation, any byte; "}" and "]" stand for themselves
    {R"(a\.b)",           "(a . b)"},
    {"a.b",               "(a <255> b)"},
    {R"(\$\{\|\\)",       "($ { | \\)"},
    {"a}b]",              "(a } b ])"},
    {"\xe4\x01",          "(\xe4 \x01)"},
    {"",                  "()"},
    // bracket sets: members, ranges of byte values, "]" first, "-" first or last, negation
    {"[ab]",              "([ab])"},
    {"[0-9]",             "(<10>)"},
    {"[]a]",              "([]a])"},
    {"[a-]",              "([-a])"},
    {"[-a]",              "([-a])"},
    {"[^/]",              "(<254>)"},
    {"[^]a]",             "(<253>)"},
    // groups and alternatives, empty ones included
    {"(|.)",              "((()|(<255>)))"},
    {"a|",                "((a)|())"},
    {"()",                "(())"},
    {R"(avg\.(com|cz)/$)", "(a v g . ((c o m)|(c z)) / $)"},
    // repetitions, stacked ones repeating the repetition
    {"a*b+c?",            "(a{0,} b{1,} c{0,1})"},
    {"a{2}b{2,}c{0,3}",   "(a{2,2} b{2,} c{0,3})"},
    {"a+?",               "(a{1,}{0,1})"},
    {"(ab){1}",           "((a b){1,1})"},
    // anchors anywhere
    {"^a$",               "(^ a $)"},
    {"a^b",               "(a ^ b)"},
    // not read: GNU escapes and back references, classes, a backslash in
    // a bracket, nothing to repeat, a repeated anchor, bad intervals, an
    // unmatched or missing parenthesis, an unclosed bracket
    {R"(\w+)",            nullptr},
    {R"(\<a)",            nullptr},
    {R"((a)\1)",          nullptr},
    {R"(a\)",             nullptr},
    {"[[:digit:]]",       nullptr},
    {"[[.a.]]",           nullptr},
    {R"([\.])",           nullptr},
    {"[a-c-e]",           nullptr},
    {"[a-b---]",          nullptr},  // a range that begins with a "-" in the middle
    {"[z-a]",             nullptr},
    {"*a",                nullptr},
    {"a|*b",              nullptr},
    {"(+a)",              nullptr},
    {"^*a",               nullptr},
    {"a{,3}",             nullptr},
    {"a{3,2}",            nullptr},
    {"a{1",               nullptr},
    {"a{x}",              nullptr},
    {"a{32768}",          nullptr},
    {"a)",                nullptr},
    {"(a",                nullptr},
    {"[ab",               nullptr},
    {"[]",                nullptr},
  };
  // clang-format on
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::optional<PatternNode> tree = parse_pattern(c.pattern);
    if (c.tree == nullptr) {
      EXPECT_FALSE(tree.has_value()) << show(*tree);
    } else {
      ASSERT_TRUE(tree.has_value());
      EXPECT_EQ(c.tree, show(*tree));
    }
  }
}

// Every pattern that the reader takes is one that glibc compiles: a tree is
// never made of something that glibc refuses, and so reads differently.
TEST(ParsePattern, ReadsOnlyWhatGlibcCompiles) {
  const char* const patterns[] = {
      "a.b", "[]a]", "[a-]", "[^]a]",       "(|.)",  "a|",    "()",     "a+?", "a{0}",     "a{1,}",
      "^a$", "a^b",  "a}b]", R"(\$\{\|\\)", "[!--]", "[--/]", "[a-b-]", "a**", "(a|b|)*c",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    ASSERT_TRUE(parse_pattern(pattern).has_value());
    regex_t compiled;
    ASSERT_EQ(0, regcomp(&compiled, pattern, REG_EXTENDED | REG_NEWLINE));
    regfree(&compiled);
  }
}

}  // namespace
