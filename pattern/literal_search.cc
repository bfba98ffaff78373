#include "pattern/literal_search.h"

#include <bit>
#include <cstring>

#include "pattern/url_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// True when the `n` bytes at `a` and at `b` are equal. The literals are
// short: up to 16 bytes are compared as two overlapping words each way,
// longer ones word by word. (No memcmp: a loop that calls out must keep its
// vector registers in memory across the call.)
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

}  // namespace

LiteralFinder::LiteralFinder(std::string_view literal) : literal_(literal) {
  auto rarer = [&](std::size_t i, std::size_t j) {
    return url_byte_frequency(literal_[i]) < url_byte_frequency(literal_[j]);
  };
  for (std::size_t i = 1; i < literal_.size(); ++i) {
    if (rarer(i, rare_)) {
      rare_ = i;
    }
  }
  // The second byte: the rarest of the others, a different byte if there
  // is one (a pair of equal bytes filters less).
  second_ = rare_;
  for (std::size_t i = 0; i < literal_.size(); ++i) {
    if (i == rare_) {
      continue;
    }
    const bool differs = literal_[i] != literal_[rare_];
    const bool second_differs = second_ != rare_ && literal_[second_] != literal_[rare_];
    if (second_ == rare_ || (differs && !second_differs) ||
        (differs == second_differs && rarer(i, second_))) {
      second_ = i;
    }
  }
}

bool LiteralFinder::found_in_scalar(std::string_view text) const {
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

bool LiteralFinder::found_in(std::string_view text) const {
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
      if (same_bytes(s + place + static_cast<std::size_t>(std::countr_zero(hits)), literal_.data(),
                     n)) {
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

AnyLiteralFinder::AnyLiteralFinder(const std::vector<std::string>& literals) {
  in_blocks_ = literals.size() > 1 && literals.size() <= 64;
  for (const std::string& literal : literals) {
    each_.emplace_back(literal);  // an empty one is found in every text
    if (literal.size() < 2) {
      in_blocks_ = false;
      continue;
    }
    // The rarest pair of adjacent bytes; of equally rare ones, a pair that
    // another literal already uses.
    auto score = [&](std::size_t i) {
      return url_byte_frequency(literal[i]) + url_byte_frequency(literal[i + 1]);
    };
    auto pair_of = [&](std::size_t i) {
      for (std::size_t k = 0; k < pair_count_; ++k) {
        if (first_block_[k][0] == literal[i] && second_block_[k][0] == literal[i + 1]) {
          return k;
        }
      }
      return pair_count_;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
      if (score(i) < score(best) || (score(i) == score(best) && pair_of(i) < pair_of(best))) {
        best = i;
      }
    }
    const std::size_t k = pair_of(best);
    if (k == kMaxPairs) {
      in_blocks_ = false;
      continue;
    }
    if (k == pair_count_) {
      std::memset(first_block_[k], literal[best], 16);
      std::memset(second_block_[k], literal[best + 1], 16);
      ++pair_count_;
    }
    of_pair_[k].push_back(Candidate{literal, best, std::uint64_t{1} << ((each_.size() - 1) % 64)});
  }
  for (std::size_t k = pair_count_; k < kMaxPairs; ++k) {
    std::memset(first_block_[k], first_block_[0][0], 16);
    std::memset(second_block_[k], second_block_[0][0], 16);
  }
}

bool AnyLiteralFinder::found_in_each(std::string_view text) const {
  for (const LiteralFinder& finder : each_) {
    if (finder.found_in(text)) {
      return true;
    }
  }
  return false;
}

bool AnyLiteralFinder::found_in(std::string_view text) const {
  return scan<false>(text) != 0;
}

std::uint64_t AnyLiteralFinder::found_mask(std::string_view text) const {
  return scan<true>(text);
}

// kEvery: every literal found; otherwise the first one found is enough.
template <bool kEvery>
std::uint64_t AnyLiteralFinder::scan(std::string_view text) const {
#if defined(__SSE2__)
  if (in_blocks_ && text.size() >= 17) {
    if (pair_count_ <= 2) {
      return scan_blocks<2, kEvery>(text);
    }
    return pair_count_ <= 4 ? scan_blocks<4, kEvery>(text) : scan_blocks<kMaxPairs, kEvery>(text);
  }
#endif
  // One literal at a time.
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < each_.size() && i < 64; ++i) {
    if (each_[i].found_in(text)) {
      found |= std::uint64_t{1} << i;
      if (!kEvery) {
        return found;
      }
    }
  }
  if (!kEvery && found == 0 && each_.size() > 64) {
    return found_in_each(text) ? 1 : 0;
  }
  return found;
}

#if defined(__SSE2__)
template <std::size_t kPairs, bool kEvery>
std::uint64_t AnyLiteralFinder::scan_blocks(std::string_view text) const {
  // Fewer pairs than kPairs repeat the first: a fixed count unrolls.
  const auto* const first = reinterpret_cast<const __m128i*>(first_block_);
  const auto* const second = reinterpret_cast<const __m128i*>(second_block_);
  const char* const s = text.data();
  // The literals around the pair found at `at`.
  auto literals_at = [&](std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < pair_count_; ++k) {
      if (s[at] != first_block_[k][0] || s[at + 1] != second_block_[k][0]) {
        continue;
      }
      for (const Candidate& c : of_pair_[k]) {
        const std::size_t n = c.literal.size();
        if (at >= c.at && at - c.at + n <= text.size() &&
            same_bytes(s + at - c.at, c.literal.data(), n)) {
          bits |= c.bit;
          if (!kEvery) {
            return bits;
          }
        }
      }
    }
    return bits;
  };
  // A block tests the pairs at sixteen places and reads one byte beyond;
  // the final block overlaps the one before so that no load goes past the
  // text.
  const std::size_t last = text.size() - 17;
  std::uint64_t found = 0;
  std::size_t place = 0;
  for (;;) {
    if (place > last) {
      place = last;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place + 1));
    __m128i any = _mm_and_si128(_mm_cmpeq_epi8(a, first[0]), _mm_cmpeq_epi8(b, second[0]));
#pragma GCC unroll 8
    for (std::size_t k = 1; k < kPairs; ++k) {
      any = _mm_or_si128(any,
                         _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(b, second[k])));
    }
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(any));
    while (hits != 0) {
      found |= literals_at(place + static_cast<std::size_t>(std::countr_zero(hits)));
      if (!kEvery && found != 0) {
        return found;
      }
      hits &= hits - 1;
    }
    if (place == last) {
      return found;
    }
    place += 16;
  }
}
#endif
