// A rule pattern compiled once, with a cheap literal check in front of the
// regex search.
//
// The rule chains' patterns are fixed when the programs are built, so each
// is compiled once, at first use, and kept for the life of the process.
// Nothing outside the process can tell: CompiledPattern::matches gives, for
// every subject, the answer of regexMatch(pattern, subject) (url_toolkit.h),
// the same glibc POSIX extended search with REG_EXTENDED | REG_NEWLINE in
// which a NUL byte ends the subject.
//
// Most requests are for sites that no rule serves, so before the regex search
// each pattern first asks for a literal that every match of it must contain.
// The literal is derived from the pattern itself when it is compiled:
//   R"(twimg\.com/$)"                  decided without a search: the subject
//                                      ends with "twimg.com/"
//   R"(avg\.(com|cz)/$)"               decided without a search: it ends
//                                      with "avg.com/" or "avg.cz/"
//   R"(\.(jpg|txt)\?x=)"               decided without a search: ".jpg?x="
//                                      or ".txt?x=" occurs
//   R"(^http://porn.{1,3}\.xvideos\.com/$)"  searched only when the subject
//                                      begins with "http://porn" and ends
//                                      with ".xvideos.com/"
//   R"(^http://a[0-9]\.)"              decided without a search: small
//                                      bracket sets count as literals
// A pattern that the analysis does not fully understand simply gets no
// literal and is always searched. The search itself, for a pattern of a
// plain shape and a subject of one line (no NUL, no newline), is a small
// backtracking matcher over the pattern's literal runs and byte sets, which
// starts only where a match can begin; for anything else it is glibc's
// regexec.
#ifndef PATTERN_COMPILED_PATTERN_H_
#define PATTERN_COMPILED_PATTERN_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What the analysis of a pattern found out about every text it can match.
struct Prefilter {
  enum class Kind {
    kNone,      // nothing known: every subject is searched
    kRequired,  // every match contains one of `literals`
    kExact,     // a match is one of `literals`, at the anchors below
  };
  Kind kind = Kind::kNone;
  std::vector<std::string> literals;  // kRequired: may be empty when starts or ends are known
  bool at_start = false;  // kExact: the pattern begins with "^"
  bool at_end = false;    // kExact: the pattern ends with "$"
  // kRequired, for a subject without a newline: it begins with one of
  // `starts` and ends with one of `ends` (either empty when not known).
  std::vector<std::string> starts;
  std::vector<std::string> ends;
  // kRequired: `literals` equals `starts` or `ends`, so a subject that
  // passed those checks contains one of them.
  bool literals_implied = false;
  // kRequired: the subject also contains one of these (empty when not known).
  std::vector<std::string> also;

  // True when a decision depends on where the subject's lines begin or end.
  bool anchored() const { return at_start || at_end || !starts.empty() || !ends.empty(); }
};

// Derives the prefilter of a POSIX extended regular expression (exposed for
// tests and benchmarks; CompiledPattern calls it).
Prefilter derive_prefilter(std::string_view pattern);

// Finds a fixed byte string in texts of URL length. It looks at two bytes
// of the literal that are rarely found in URLs together, sixteen places of
// the text at a time, and compares the whole literal only where both occur
// at the right distance: ".xvideos.com/" is looked for by its "x" and "v",
// not at each of the many dots. The bytes chosen affect speed only, never
// the answer.
//   LiteralFinder(".google.").found_in("http://www.google.com/") == true
class LiteralFinder {
 public:
  explicit LiteralFinder(std::string_view literal);

  // True when `text` contains the literal (any bytes, NUL included).
  bool found_in(std::string_view text) const;

  // The same answer by a plain byte-at-a-time scan (memchr for the rarer
  // byte), as taken for texts shorter than one block of sixteen places and
  // where the processor has no 16-byte compares. For the tests.
  bool found_in_scalar(std::string_view text) const;

 private:
  std::string literal_;
  std::size_t rare_ = 0;    // the index of the rarest byte
  std::size_t second_ = 0;  // the index of another rare byte (== rare_ for one byte)
};

// True when the `n` bytes at `a` and at `b` are equal. The literals of the
// rule patterns are short: up to 16 bytes are compared as two overlapping
// words each way, longer ones word by word.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a1, b1, a2, b2;
    std::memcpy(&a1, a, 8);
    std::memcpy(&b1, b, 8);
    std::memcpy(&a2, a + n - 8, 8);
    std::memcpy(&b2, b + n - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a1, b1, a2, b2;
    std::memcpy(&a1, a, 4);
    std::memcpy(&b1, b, 4);
    std::memcpy(&a2, a + n - 4, 4);
    std::memcpy(&b2, b + n - 4, 4);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) {
        return false;
      }
    }
    return true;
  }
  // Longer: word by word, the last word overlapping the one before it.
  // (No call to memcmp: a loop that calls out must keep its vector
  // registers in memory across the call.)
  for (std::size_t i = 0;; i += 8) {
    if (i > n - 8) {
      i = n - 8;
    }
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      return false;
    }
    if (i == n - 8) {
      return true;
    }
  }
}

// Inline: the chains call it several times per request.
inline bool LiteralFinder::found_in_scalar(std::string_view text) const {
  const std::size_t n = literal_.size();
  if (n == 0) {
    return true;
  }
  if (text.size() < n) {
    return false;
  }
  // The rare byte can only sit where the whole literal still fits.
  const char* const first = text.data();
  const char* scan = first + rare_;
  const char* const end = first + (text.size() - n + rare_ + 1);
  const char rare = literal_[rare_];
  while (scan < end) {
    const void* hit = std::memchr(scan, rare, static_cast<std::size_t>(end - scan));
    if (hit == nullptr) {
      return false;
    }
    const char* start = static_cast<const char*>(hit) - rare_;
    if (same_bytes(start, literal_.data(), n)) {
      return true;
    }
    scan = static_cast<const char*>(hit) + 1;
  }
  return false;
}

inline bool LiteralFinder::found_in(std::string_view text) const {
#if defined(__SSE2__)
  const std::size_t n = literal_.size();
  if (n < 2 || text.size() < n + 15) {
    return found_in_scalar(text);
  }
  // Places 0 .. `last` can hold the literal; each block tests sixteen of
  // them, the final block overlapping the one before so that no load goes
  // past the text.
  const char* const s = text.data();
  const std::size_t last = text.size() - n;
  const __m128i rare = _mm_set1_epi8(literal_[rare_]);
  const __m128i second = _mm_set1_epi8(literal_[second_]);
  std::size_t place = 0;
  for (;;) {
    if (place > last - 15) {
      place = last - 15;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place + rare_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place + second_));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, rare), _mm_cmpeq_epi8(b, second))));
    while (hits != 0) {
      if (same_bytes(s + place + static_cast<std::size_t>(std::countr_zero(hits)), literal_.data(), n)) {
        return true;
      }
      hits &= hits - 1;
    }
    if (place == last - 15) {
      return false;
    }
    place += 16;
  }
#else
  return found_in_scalar(text);
#endif
}

// Tells whether a text contains any of several fixed byte strings, in one
// pass: each literal is looked for by a pair of adjacent bytes of it that is
// rare in URLs, the pairs of all literals compared sixteen places at a time,
// and a literal is compared whole only where its pair occurs. Literals that
// share a pair share its compares ("search_query=porn" and
// "search_query=sexy" are both looked for by "_q"). Texts shorter than a
// block, literals of one byte and sets with many pairs are searched one
// literal at a time.
//   AnyLiteralFinder({"q=", "watch?"}).found_in("http://a/watch?v=1") == true
class AnyLiteralFinder {
 public:
  explicit AnyLiteralFinder(const std::vector<std::string>& literals);

  // True when `text` contains one of the literals (any bytes, NUL included).
  bool found_in(std::string_view text) const;

  // Which literals `text` contains: bit i for literals[i] (i < 64), in one
  // pass over the whole text.
  std::uint64_t found_mask(std::string_view text) const;

  // The same answer, one literal at a time. For the tests.
  bool found_in_each(std::string_view text) const;

 private:
  static constexpr std::size_t kMaxPairs = 8;
  // The literals found (kEvery) or, if any, some of them.
  template <std::size_t kPairs, bool kEvery>
  [[gnu::hot]] std::uint64_t scan_blocks(std::string_view text) const;
  template <bool kEvery>
  std::uint64_t scan(std::string_view text) const;
  struct Candidate {
    std::string literal;
    std::size_t at;       // where its pair begins in it
    std::uint64_t bit;    // its bit in found_mask()
  };
  std::vector<LiteralFinder> each_;
  bool in_blocks_ = false;  // every literal has a pair, there are at most kMaxPairs and 64 literals
  std::size_t pair_count_ = 0;
  // Each pair's first and second byte sixteen times, as the blocks compare
  // them; the places past pair_count_ repeat the first pair.
  alignas(16) char first_block_[kMaxPairs][16] = {};
  alignas(16) char second_block_[kMaxPairs][16] = {};
  std::vector<Candidate> of_pair_[kMaxPairs];
};

inline bool AnyLiteralFinder::found_in_each(std::string_view text) const {
  for (const LiteralFinder& finder : each_) {
    if (finder.found_in(text)) {
      return true;
    }
  }
  return false;
}

class CompiledPattern {
 public:
  // Compiles `pattern`. A pattern that cannot be compiled is kept as one
  // that never matches, exactly as regexMatch treats it.
  explicit CompiledPattern(std::string_view pattern);
  ~CompiledPattern();
  CompiledPattern(CompiledPattern&&) noexcept;
  CompiledPattern& operator=(CompiledPattern&&) noexcept;
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // Returns regexMatch(pattern, subject) == 1, without compiling anything.
  bool matches(std::string_view subject) const;

  // The same answer for a subject that holds neither a NUL byte nor a
  // newline, without looking for either (the rule chains check a request
  // once, not once per pattern).
  // REQUIRES: `line` holds no '\0' and no '\n'.
  bool matches_line(std::string_view line) const;

  // The same answer without the literal check: always runs the regex search.
  // For the tests and benchmarks that compare the two.
  bool search(std::string_view subject) const;

  bool compiled() const { return regex_ != nullptr; }
  const std::string& pattern() const { return pattern_; }
  const Prefilter& prefilter() const { return prefilter_; }

 private:
  struct Regex;
  bool decide(std::string_view subject, bool one_line) const;
  bool run_regex(std::string_view subject) const;  // subject already cut at NUL
  std::string pattern_;
  Prefilter prefilter_;
  std::vector<LiteralFinder> finders_;       // one for each of prefilter_.literals
  std::vector<LiteralFinder> also_finders_;  // one for each of prefilter_.also
  std::unique_ptr<Regex> regex_;
  // The pattern is one literal, anywhere: a match is the literal occurring
  // (finders_ holds its finder).
  bool only_contains_ = false;
};

// Inline: the chains call it for every rule they try.
inline bool CompiledPattern::matches_line(std::string_view line) const {
  if (only_contains_) {
    return finders_.front().found_in(line);
  }
  return regex_ != nullptr && decide(line, /*one_line=*/true);
}

// Returns `text` up to its first NUL byte, the part of it that a C string
// search sees.
std::string_view cut_at_nul(std::string_view text);

// True when `text` holds neither a NUL byte nor a newline, so that
// CompiledPattern::matches_line may be asked about it and any part of it.
bool is_plain_line(std::string_view text);

#endif  // PATTERN_COMPILED_PATTERN_H_
