#include "pattern/url_bytes.h"

#include <cstddef>

int url_byte_frequency(char c) {
  const std::size_t at = kUrlBytesByFrequency.find(c);
  return at == std::string_view::npos ? 0 : static_cast<int>(kUrlBytesByFrequency.size() - at);
}

int literal_rarity(std::string_view literal) {
  if (literal.empty() || std::string_view("http://").find(literal) != std::string_view::npos) {
    return 0;
  }
  int sum = 0;
  for (char c : literal) {
    const std::size_t at = kUrlBytesByFrequency.find(c);
    sum += at == std::string_view::npos ? static_cast<int>(kUrlBytesByFrequency.size()) + 8
                                        : static_cast<int>(at) + 1;
  }
  return sum;
}
