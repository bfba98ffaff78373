/*
 * Runs the brace finder over a table of patterns, some with a loose quantifier, others whose brace
 * is strict or hidden by an escape, class, quote or comment.
 */
#include "pattern/pcre_syntax.h"

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(PcreSyntax, AmbiguousBraces) {
  // clang-format off
  const struct {
    const char* pattern;
    // The brace's byte offset: in "\d{2}x{,9}" the strict "{2}" at 2 is passed over and the one at
    // 6 reported.
    std::size_t at;
  } cases[] = {
      {R"(a{,3})", 1},
      {R"(a{1, 3})", 1},
      {R"(a{ 2 })", 1},
      {R"(\d{2}x{,9})", 6},
      {R"(a{1,3})", std::string_view::npos},
      {R"(a{2}b{3,})", std::string_view::npos},
      {R"(a{,})", std::string_view::npos},    // no digit: text to both
      {R"(a\{,3})", std::string_view::npos},  // escaped
      {R"([{,3}])", std::string_view::npos},  // in a class
      {R"([]{,3}])", std::string_view::npos},
      {R"([[:digit:]{,3}])", std::string_view::npos},
      {R"(\Q{,3}\E)", std::string_view::npos},
      {R"(\x{41}{,3})", 6},
      {R"((?#{,3})a)", std::string_view::npos},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.at, find_ambiguous_brace(c.pattern));
  }
}

}  // namespace
