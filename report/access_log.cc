#include "report/access_log.h"

#include <bit>
#include <cstddef>
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr int kFields = 10;

// The blanks (space, tab) among 16 bytes, one bit each.
std::uint32_t blank_bits(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blanks = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(blanks));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    bits |= static_cast<std::uint32_t>(p[i] == ' ' || p[i] == '\t') << i;
  }
  return bits;
#endif
}

// Splits `record` into its first ten fields (runs of non-blank bytes),
// sixteen bytes at a time. Stops once the tenth field begins: its end is
// not needed. Returns false when there are fewer than ten.
bool split_fields(std::string_view record, std::string_view (&fields)[kFields]) {
  const char* const data = record.data();
  const std::size_t size = record.size();
  int field = 0;
  std::size_t start = 0;
  bool inside = false;
  char tail[16];
  for (std::size_t base = 0; base < size; base += 16) {
    const char* chunk = data + base;
    if (size - base < 16) {
      // The last few bytes, padded with blanks (which end a field there).
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, chunk, size - base);
      chunk = tail;
    }
    // A bit for each place where a field starts or ends.
    const std::uint32_t text = ~blank_bits(chunk) & 0xffff;
    const std::uint32_t before = (text << 1) | (inside ? 1u : 0u);
    std::uint32_t edges = (text ^ before) & 0xffff;
    inside = (text >> 15) != 0;
    while (edges != 0) {
      const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(edges));
      edges &= edges - 1;
      if ((text >> (at - base) & 1) != 0) {  // a field starts
        if (field == kFields - 1) {
          fields[field] = record.substr(at, 1);
          return true;
        }
        start = at;
      } else {  // a field ends
        fields[field++] = record.substr(start, at - start);
      }
    }
  }
  return false;
}

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// "1700000000.123" or "1700000000".
bool is_time(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return all_digits(text);
  }
  return all_digits(text.substr(0, dot)) && all_digits(text.substr(dot + 1));
}

// Elapsed milliseconds; a clock step back can make Squid log a negative one.
bool is_elapsed(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    text.remove_prefix(1);
  }
  return all_digits(text);
}

// A size: at most kMaxLoggedSize, a number of up to 16 digits. No proxy
// sends that much in one reply, and sums of 2^11 such sizes still fit in 64
// bits; the sums are checked all the same (tally.h).
bool parse_size(std::string_view text, std::uint64_t* value) {
  if (!all_digits(text) || text.size() > 16) {
    return false;
  }
  std::uint64_t v = 0;
  for (char c : text) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > kMaxLoggedSize) {
    return false;
  }
  *value = v;
  return true;
}

// The whole seconds of a time that is_time() took, at most kMaxLoggedTime.
std::int64_t whole_seconds(std::string_view time) {
  std::int64_t seconds = 0;
  for (char c : time) {
    if (c == '.') {
      break;
    }
    seconds = std::min(seconds * 10 + (c - '0'), kMaxLoggedTime);
  }
  return seconds;
}

}  // namespace

bool parse_access_record(std::string_view record, AccessRecord* out) {
  std::string_view fields[kFields];
  if (!split_fields(record, fields)) {
    return false;
  }
  const std::string_view time = fields[0];
  const std::string_view elapsed = fields[1];
  const std::string_view code_status = fields[3];
  const std::string_view bytes = fields[4];
  const std::string_view method = fields[5];
  const std::string_view url = fields[6];
  if (!is_time(time) || !is_elapsed(elapsed)) {
    return false;
  }
  const std::size_t slash = code_status.rfind('/');
  if (slash == std::string_view::npos || code_status.size() - slash - 1 != 3 ||
      !all_digits(code_status.substr(slash + 1))) {
    return false;
  }
  std::uint64_t size = 0;
  if (!parse_size(bytes, &size)) {
    return false;
  }
  out->code = code_status.substr(0, slash);
  const char* s = code_status.data() + slash + 1;
  out->status = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
  out->bytes = size;
  out->method = method;
  out->url = url;
  out->time = whole_seconds(time);
  return true;
}

bool transfer_complete(const AccessRecord& record) {
  return !record.code.ends_with("_ABORTED") && !record.code.ends_with("_TIMEDOUT");
}

std::string_view connect_host(std::string_view target) {
  const std::size_t colon = target.rfind(':');
  const std::size_t bracket = target.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    target = target.substr(0, colon);
  }
  return target;
}
