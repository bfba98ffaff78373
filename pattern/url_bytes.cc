/*
 * Turns the ordered byte list into a lookup table at compile time, so that commonness and rarity
 * are both read from one ranking.
 */
#include "pattern/url_bytes.h"

#include <array>
#include <cstddef>

namespace {

// Each byte's place in kUrlBytesByFrequency, counted from 1; 0 for a byte
// not listed.
constexpr std::array<int, 256> kPlace = [] {
  std::array<int, 256> place{};
  for (std::size_t at = kUrlBytesByFrequency.size(); at > 0; --at) {
    // Filling from the back lets a byte listed twice keep its earlier, more common place.
    place[static_cast<unsigned char>(kUrlBytesByFrequency[at - 1])] = static_cast<int>(at);
  }
  return place;
}();

int place_of(char c) { return kPlace[static_cast<unsigned char>(c)]; }

}  // namespace

int url_byte_frequency(char c) {
  const int at = place_of(c);
  // With 54 bytes listed, "/" gives 54 and "O" gives 1, so listed bytes stay above 0.
  return at == 0 ? 0 : static_cast<int>(kUrlBytesByFrequency.size()) + 1 - at;
}

int literal_rarity(std::string_view literal) {
  if (literal.empty() || std::string_view("http://").find(literal) != std::string_view::npos) {
    return 0;
  }
  int sum = 0;
  for (char c : literal) {
    const int at = place_of(c);
    // ".com" sums to 2 + 11 + 6 + 15 = 34; an unlisted "#" alone adds 62.
    sum += at == 0 ? static_cast<int>(kUrlBytesByFrequency.size()) + 8 : at;
  }
  return sum;
}
