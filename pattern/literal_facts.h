// The facts about literals that a part of a pattern gives, and the one way
// to rank sets of literals: the single literal analysis behind both
// syntaxes. The built-in chains' POSIX patterns (syntax.h) get their
// prefilter from it (prefilter.h); the rule files' PCRE2 patterns their
// screened literals (pcre_literals.h). Each reader turns the atoms of its
// syntax into facts; sequences, alternatives and repetitions are combined
// here, in the same way for both.
//
// The facts speak of the texts a part matches in a subject without a
// newline. Whatever is not known is left empty, which is always safe: it
// only means that more subjects are searched.
//   "abc"           exact {"abc"}
//   "colou?r"       exact {"color", "colour"}
//   "x+yz"          contains {"yz"} (rarer in URLs than "x"), begins with
//                   {"x"}, ends with {"yz"}
//   "[a-z]+"        nothing known
#ifndef PATTERN_LITERAL_FACTS_H_
#define PATTERN_LITERAL_FACTS_H_

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

using LiteralSet = std::vector<std::string>;

// Sets multiply quickly ("[0-9][0-9]" is 100 texts); past this many texts
// a set is not worth comparing text by text.
inline constexpr std::size_t kMaxLiteralSet = 16;
// The longest text that sequences multiply into; a longer run of literals
// is cut (each piece still counts).
inline constexpr std::size_t kMaxLiteralLength = 64;

// A set that rules subjects out: not empty, and no empty member (which
// every subject holds).
//   rules_out({"a", "b"}) == true;  rules_out({}) == rules_out({"", "a"}) == false
bool rules_out(const LiteralSet& set);

// Every text of `heads` followed by every text of `tails`.
//   product({"a", "b"}, {"x", "y"}) == {"ax", "ay", "bx", "by"}
LiteralSet product(const LiteralSet& heads, const LiteralSet& tails);

// What is known about every text that a part of a pattern matches.
struct LiteralFacts {
  // true: the part matches exactly where one of `texts` stands, and
  // matches nothing else.
  bool exact = false;
  // !exact: every match contains one of `texts`.
  LiteralSet texts;
  // !exact: every match begins with one of `starts` and ends with one of
  // `ends`. (An exact part begins and ends with its own texts.)
  LiteralSet starts;
  LiteralSet ends;
  // A sequence's second best set of required texts, from another place in
  // it: every match also contains one of them.
  LiteralSet also;

  const LiteralSet& beginnings() const { return exact ? texts : starts; }
  const LiteralSet& endings() const { return exact ? texts : ends; }
};

// A part that matches exactly `texts` ("ab": {"ab"}; an option setting "(?s)":
// {""}).
LiteralFacts exactly(LiteralSet texts);

// A part that matches one byte of `bytes` ("[ab]", "\."): those bytes as
// exact texts, or nothing known when there are more than kMaxLiteralSet.
LiteralFacts one_byte_of(const std::bitset<256>& bytes);

// Parts one after the other: adjacent exact parts multiply into longer
// exact texts; the best set among those runs and the inexact parts'
// required sets (simplified) is what the sequence requires, the second best
// its `also`.
//   "ab" "[xy]"         -> exact {"abx", "aby"}
//   "ab" (nothing) "cd" -> contains {"ab"} also {"cd"} (ranked), starts
//                          {"ab"}, ends {"cd"}
LiteralFacts sequence_of(const std::vector<LiteralFacts>& parts);

// One of several branches: exact when every branch is; what every branch
// requires (begins with, ends with) when every branch requires something.
//   "ab|cd"  -> exact {"ab", "cd"}
//   "ab|c.d" -> contains {"d", "ab"}, begins with {"ab", "c"}, ends with
//               {"ab", "d"}
LiteralFacts alternation_of(const std::vector<LiteralFacts>& branches);

// `once` repeated `min` to `max` times (`max` < 0: no limit). An optional
// exact part stays exact with the empty text; one or more copies contain,
// begin and end as a copy does; a part that may be absent gives nothing.
//   "(ab)?" -> exact {"", "ab"};  "(ab)+" -> contains {"ab"}, starts and
//   ends {"ab"};  "(ab)*" -> nothing known
LiteralFacts repeat_of(const LiteralFacts& once, int min, int max);

// The same part, when the engine may refuse some of its texts (an atomic
// group, a possessive repetition): what every match contains, begins and
// ends with still holds, exactness does not.
LiteralFacts loosened(LiteralFacts facts);

// Whether required set `a` rules out more request URLs than `b`: the set
// is as good as its most common member in URLs (literal_rarity,
// url_bytes.h), then as its shortest member, then fewer members win. A set
// that rules out nothing is worse than any that does.
//   better_requirement({"/speedtest/"}, {"http://"}) == true
//   better_requirement({"yahoo"}, {"search"}) == true
bool better_requirement(const LiteralSet& a, const LiteralSet& b);

// How much finding a member of `set` tells: the rarity (url_bytes.h) of its
// most common member; 0 when it rules out nothing.
//   set_rarity({"ttp"}) == 0 < set_rarity({".com", "xq"}) == literal_rarity(".com")
int set_rarity(const LiteralSet& set);

// `set` as a required set: without duplicates and without members that
// contain another member (a text holding the longer holds the shorter
// too), the shortest first.
//   simplified({"abc", "b", "xy", "b"}) == {"b", "xy"}
LiteralSet simplified(LiteralSet set);

#endif  // PATTERN_LITERAL_FACTS_H_
