// How common each byte is in request URLs: the one table behind every
// choice of which bytes of a literal to look for (literal_search.h), which
// gram of a literal to index (literal_screen.h) and which literals of a
// pattern to require (literal_facts.h). Only the order matters, and only
// for speed: no answer depends on it.
#ifndef PATTERN_URL_BYTES_H_
#define PATTERN_URL_BYTES_H_

#include <string_view>

// The bytes of request URLs, the most common first; every byte not listed
// is rarer than every byte listed.
inline constexpr std::string_view kUrlBytesByFrequency =
    "/.etaoinsrcphlmd0u1w2=g3b&5f4-6y789v_k%x?:jqzAESTCIRNO";

// How common `c` is: higher is more common; 0 for a byte not listed.
//   url_byte_frequency('/') > url_byte_frequency('x') > url_byte_frequency('#') == 0
int url_byte_frequency(char c);

// How much finding `literal` in a URL tells: 0 for what every URL the rules
// see holds (the empty text, and every part of "http://"), else the sum of
// its bytes' rarity (1 for the most common, more for rarer; a byte not
// listed counts as 8 more than the rarest listed).
//   literal_rarity("ttp") == 0 < literal_rarity(".com") < literal_rarity("xq")
int literal_rarity(std::string_view literal);

#endif  // PATTERN_URL_BYTES_H_
