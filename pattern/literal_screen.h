// Screening a URL against many rule patterns at once, before any pattern is
// matched.
//
// Most requests match none of an administrator's rules, so each rule's
// regular expression is first reduced to literals that every match must
// contain, and one pass over the URL tells which rules can match at all:
//   ^http:\/\/[^\.]+\.dl\.sourceforge\.net\/(.*)    one of {".dl.sourceforge.net/"}
//   \.(youtube|googlevideo)\.com\/videoplayback\?   one of {".youtube.com/videoplayback?",
//                                                           ".googlevideo.com/videoplayback?"}
//   ^http:\/\/(.*?)\/(ads)\?(.*?)                   one of {"/ads?"}
// (pcre_literals.h finds them.) Only the rules whose literal occurs are
// matched, in rule order. The screen changes nothing but speed: a rule
// whose pattern the analysis does not fully understand (caseless parts,
// back-references, \Q...\E, ...) gets no literal and is matched for every
// URL.
#ifndef PATTERN_LITERAL_SCREEN_H_
#define PATTERN_LITERAL_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Which of a list of rules a text may match, by the rules' literals, in one
// pass over the text: each literal is looked up by a few of its bytes (four,
// or two for a literal of two or three bytes; of its windows, the one that
// fewest other literals share, and of those the rarest in URLs) at every
// place of the text, in a bit table by hash first, and compared whole where
// they occur.
class LiteralScreen {
 public:
  // literals[i] are rule i's literals (one of them occurs in every text the
  // rule matches); an empty list, or one holding a literal shorter than two
  // bytes, makes rule i a candidate for every text.
  explicit LiteralScreen(const std::vector<std::vector<std::string>>& literals);
  ~LiteralScreen();
  LiteralScreen(const LiteralScreen&) = delete;
  LiteralScreen& operator=(const LiteralScreen&) = delete;

  // Sets *candidates to one bit per rule (bit i % 64 of word i / 64): set
  // for every rule that `text` may match, clear for every rule none of whose
  // literals occurs in `text`.
  void candidates(std::string_view text, std::vector<std::uint64_t>* candidates) const;

  // The number of rules tried for every text.
  std::size_t always_count() const { return always_count_; }

 private:
  class Table;  // the literals looked up by grams of one width

  std::vector<std::uint64_t> always_;  // the rules tried for every text
  std::size_t always_count_ = 0;
  std::unique_ptr<Table> long_;   // four-byte grams
  std::unique_ptr<Table> short_;  // two-byte grams, for literals of two or three bytes
};

// The candidates of `text` among the first `rules` rules as their numbers,
// in order (for the tests).
//   candidate_rules(LiteralScreen({{"ab"}, {}}), "xab", 2) == {0, 1}
inline std::vector<std::size_t> candidate_rules(const LiteralScreen& screen, std::string_view text,
                                                std::size_t rules) {
  std::vector<std::uint64_t> bits;
  screen.candidates(text, &bits);
  std::vector<std::size_t> set;
  for (std::size_t r = 0; r < rules; ++r) {
    if ((bits[r / 64] >> (r % 64)) & 1) {
      set.push_back(r);
    }
  }
  return set;
}

#endif  // PATTERN_LITERAL_SCREEN_H_
