/*
 * Computes SipHash-2-4 over a byte string and converts hashes to and from hex text. Input is
 * absorbed eight bytes at a time into a four-word state, then a last word carries the tail and the
 * length, and four more rounds finish the mixing. stable_hash is the same function under the fixed
 * key.
 */
#include "report/stable_hash.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

// A little-endian 64-bit word of 8 bytes, on any host.
std::uint64_t load_le64(const char* p) {
  std::uint64_t word;
  // memcpy because `p` may not be aligned for a 64-bit load.
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  // Sums wrap modulo 2^64, and each step uses the results before it, so the order is part of the
  // hash.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// "vandrel-report 1" as two little-endian words: "vandrel-", "report 1".
constexpr std::uint64_t kKey0 = 0x2d6c6572646e6176ULL;
constexpr std::uint64_t kKey1 = 0x312074726f706572ULL;

}  // namespace

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
          0x7465646279746573ULL ^ k1};
  const char* p = bytes.data();
  // For 15 bytes this is 8: one full word, with seven bytes left for the last one.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    s.compress(load_le64(p + i));
  }
  // The last word: the remaining bytes, and the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    // Through unsigned char, since a negative char would sign-extend over the higher bytes. At
    // most seven bytes remain, so the shift stops at 48 and the length byte stays intact.
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * (i - whole));
  }
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) {
    s.round();
  }
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t stable_hash(std::string_view bytes) {
  return siphash24(kKey0, kKey1, bytes);
}

std::string hash_text(std::uint64_t hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Fills from the right, lowest four bits first; unused places keep their '0'.
  for (std::size_t i = 16; i-- > 0; hash >>= 4) {
    text[i] = kDigits[hash & 0xf];
  }
  return text;
}

bool parse_hash_text(std::string_view text, std::uint64_t* hash) {
  if (text.size() != 16) {
    return false;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return false;
    }
    // Sixteen digits of four bits fill the 64 bits exactly, so nothing is shifted out.
    value = value << 4 | digit;
  }
  *hash = value;
  return true;
}
