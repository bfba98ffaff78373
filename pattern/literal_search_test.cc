#include "pattern/literal_search.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

TEST(LiteralFinder, AgreesWithFind) {
  // lengths 1 to 17: the short compares switch at 4, 8 and 16 bytes
  // clang-format off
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
  // clang-format on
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
  // clang-format off
  const std::string literals[] = {"/speedtest/", "firefox/releases", "xv", ".xvideos.com/", "aa", "q\0z"s,
                                  "search_query=porn", "fbcdn-profile-a.akamaihd.net/"};
  // clang-format on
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
  RandomTexts(std::uint32_t seed, std::string alphabet)
      : state_(seed), alphabet_(std::move(alphabet)) {}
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
  // clang-format off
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
  // clang-format on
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

}  // namespace
