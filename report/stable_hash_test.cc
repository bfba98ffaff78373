/*
 * Pins the hash to published vectors and to fixed values under the report key, then checks the hex
 * text in both directions, including the forms that parsing must refuse.
 */
#include "report/stable_hash.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Byte 0 is a NUL, which push_back stores like any other byte.
std::string bytes_up_to(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text.push_back(static_cast<char>(i));
  }
  return text;
}

TEST(Siphash24, ReferenceVectors) {
  // The vectors published with SipHash: key 00 01 .. 0f, message 00 01 .. (n-1).
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  // The lengths cover the word boundaries: 0 has only the last word, 8 a full word and an empty
  // tail, 15 and 63 full words and the longest tail, seven bytes.
  const struct {
    int length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.hash, siphash24(k0, k1, bytes_up_to(c.length)));
  }
}

TEST(StableHash, FixedValues) {
  // Reports written by other builds are merged by these values: they must
  // never change.
  EXPECT_EQ(0xa6d0939f97ef79dfULL, stable_hash(""));
  EXPECT_EQ(0x9a1dde5a5400abc5ULL, stable_hash("http://www.example.com/"));
  // The s suffix keeps all three bytes; a plain literal would end at the NUL and hash as "a".
  EXPECT_EQ(0xfa349fb685f71abfULL, stable_hash("a\0b"s));  // binary-safe
  EXPECT_NE(stable_hash("a\0b"s), stable_hash("a"));
}

TEST(HashText, SixteenLowerCaseDigitsBothWays) {
  EXPECT_EQ("726fdb47dd0e0e31", hash_text(0x726fdb47dd0e0e31ULL));
  EXPECT_EQ("0000000000000001", hash_text(1));
  EXPECT_EQ("ffffffffffffffff", hash_text(~std::uint64_t{0}));
  for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{0x9a1dde5a5400abc5ULL}}) {
    // Starts at 1, which is neither value tested, so a parse that wrote nothing would fail, even
    // for 0.
    std::uint64_t read = 1;
    EXPECT_TRUE(parse_hash_text(hash_text(value), &read));
    EXPECT_EQ(value, read);
  }
  // Anything else is refused and leaves the value alone.
  for (std::string_view bad : {"", "726fdb47dd0e0e3", "726fdb47dd0e0e311", "726FDB47DD0E0E31",
                               "726fdb47dd0e0e3g", "726fdb47dd0e0e3 "}) {
    SCOPED_TRACE(bad);
    std::uint64_t read = 7;
    EXPECT_FALSE(parse_hash_text(bad, &read));
    EXPECT_EQ(7u, read);
  }
}

}  // namespace
