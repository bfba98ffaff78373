#include "report/stable_hash.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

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
  EXPECT_EQ(0xfa349fb685f71abfULL, stable_hash("a\0b"s));  // binary-safe
  EXPECT_NE(stable_hash("a\0b"s), stable_hash("a"));
}

}  // namespace
