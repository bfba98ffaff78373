// The 64-bit hash by which vandrel-report counts URLs and store keys.
//
// The hash of a byte string is SipHash-2-4 of its bytes under the fixed
// 128-bit key made of the 16 ASCII bytes "vandrel-report 1" (k0 and k1 read
// from them as little-endian 64-bit words). Any SipHash-2-4 implementation
// gives the same values, on every machine, build and run, so reports made
// on different proxies can be merged by these values.
//
// SipHash mixes well enough that n distinct strings collide with a
// probability below n * n / 2^65 (10 million URLs: under 3 in a million); a
// collision makes two strings count as one. The key is public, so someone
// who wants two URLs to collide can find such a pair: the counts are
// statistics, not a security boundary.
#ifndef REPORT_STABLE_HASH_H_
#define REPORT_STABLE_HASH_H_

#include <cstdint>
#include <string>
#include <string_view>

// SipHash-2-4 of `bytes` under the 128-bit key (k0, k1).
//   siphash24(0x0706050403020100, 0x0f0e0d0c0b0a0908, "") == 0x726fdb47dd0e0e31
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// The hash of `bytes` under vandrel-report's fixed key. Binary-safe.
std::uint64_t stable_hash(std::string_view bytes);

// A hash as reports write it (the JSON document, the fingerprint): 16
// lower-case hex digits.
//   hash_text(0x726fdb47dd0e0e31) == "726fdb47dd0e0e31"
std::string hash_text(std::uint64_t hash);

// The hash that `text` writes: false, leaving `*hash` alone, unless `text`
// is exactly 16 lower-case hex digits.
bool parse_hash_text(std::string_view text, std::uint64_t* hash);

#endif  // REPORT_STABLE_HASH_H_
