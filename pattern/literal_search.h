// Literal search: whether a text holds a fixed byte string, or one of
// several, in texts of URL length.
//
// Both finders look first for a couple of the literal's bytes that are
// rarely found in URLs, sixteen places of the text at a time where the
// processor can compare sixteen bytes at once (SSE2), and compare the whole
// literal only where those bytes occur. Which bytes they choose affects
// their speed only, never their answer. Texts and literals may hold any
// byte, NUL included.
#ifndef PATTERN_LITERAL_SEARCH_H_
#define PATTERN_LITERAL_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Finds one literal, by its two rarest bytes at their distance:
// ".xvideos.com/" is looked for by its "x" and "v", not at each of the many
// dots.
//   LiteralFinder(".google.").found_in("http://www.google.com/") == true
//   LiteralFinder("").found_in("")                               == true
class LiteralFinder {
 public:
  explicit LiteralFinder(std::string_view literal);

  // True when `text` contains the literal.
  bool found_in(std::string_view text) const;

  // The same answer by a plain scan (memchr for the rarest byte), as taken
  // for texts shorter than a block and without SSE2. For the tests.
  bool found_in_scalar(std::string_view text) const;

 private:
  std::string literal_;
  std::size_t rare_ = 0;    // the index of the rarest byte
  std::size_t second_ = 0;  // the index of another rare byte (== rare_ for one byte)
};

// Finds any of several literals in one pass: each literal is looked for by
// a pair of adjacent bytes of it that is rare in URLs, the pairs of all
// literals compared sixteen places at a time, and a literal is compared
// whole only where its pair occurs. Literals that share a pair share its
// compares ("search_query=porn" and "search_query=sexy" are both looked for
// by "_q"). A single literal is looked for by its LiteralFinder; texts
// shorter than a block, literals of one byte and sets with many pairs are
// searched one literal at a time.
//   AnyLiteralFinder({"q=", "watch?"}).found_in("http://a/watch?v=1")   == true
//   AnyLiteralFinder({"q=", "watch?"}).found_mask("http://a/watch?q=1") == 0b11
//   AnyLiteralFinder({}).found_in("anything")                           == false
class AnyLiteralFinder {
 public:
  explicit AnyLiteralFinder(const std::vector<std::string>& literals);

  // True when `text` contains one of the literals.
  bool found_in(std::string_view text) const;

  // Which literals `text` contains: bit i for literals[i] (i < 64).
  std::uint64_t found_mask(std::string_view text) const;

  // The same answer as found_in, one literal at a time. For the tests.
  bool found_in_each(std::string_view text) const;

 private:
  static constexpr std::size_t kMaxPairs = 8;
  struct Candidate {
    std::string literal;
    std::size_t at;     // where its pair begins in it
    std::uint64_t bit;  // its bit in found_mask()
  };
  template <bool kEvery>
  std::uint64_t scan(std::string_view text) const;
  template <std::size_t kPairs, bool kEvery>
  std::uint64_t scan_blocks(std::string_view text) const;

  std::vector<LiteralFinder> each_;
  // The pairs are compared in blocks: every literal has one, there are at
  // most kMaxPairs of them and at most 64 literals, and more than one.
  bool in_blocks_ = false;
  std::size_t pair_count_ = 0;
  // Each pair's first and second byte sixteen times, as the blocks compare
  // them; the rows past pair_count_ repeat the first pair.
  alignas(16) char first_block_[kMaxPairs][16] = {};
  alignas(16) char second_block_[kMaxPairs][16] = {};
  std::vector<Candidate> of_pair_[kMaxPairs];
};

#endif  // PATTERN_LITERAL_SEARCH_H_
