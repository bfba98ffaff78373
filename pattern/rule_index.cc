#include "pattern/rule_index.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The keys are made of whole loads (bytes 0..3 and 3..6 of the tail, bytes
// 0..1 and 2 of the head): a copy of seven or three bytes into a word is
// stored in pieces and read back whole, which stalls the load.
static_assert(kTailLength == 7 && kHeadEnd - kHeadStart == 3, "the keys below take these lengths");

// REQUIRES: text.size() >= kTailLength.
std::uint64_t tail_key(std::string_view text) {
  const char* tail = text.data() + text.size() - kTailLength;
  std::uint32_t front = 0;
  std::uint32_t back = 0;
  std::memcpy(&front, tail, 4);
  std::memcpy(&back, tail + 3, 4);
  return std::uint64_t{front} | std::uint64_t{back} << 32;
}

// REQUIRES: text.size() >= kHeadEnd.
std::uint64_t head_key(std::string_view text) {
  std::uint16_t front = 0;
  std::memcpy(&front, text.data() + kHeadStart, 2);
  const auto last = static_cast<unsigned char>(text[kHeadStart + 2]);
  return std::uint64_t{front} | std::uint64_t{last} << 16;
}

// Known texts, each at least `length` bytes long.
bool all_at_least(const std::vector<std::string>& texts, std::size_t length) {
  return !texts.empty() && std::all_of(texts.begin(), texts.end(),
                                       [&](const std::string& t) { return t.size() >= length; });
}

}  // namespace

Placement place_rule(Subject subject, const CompiledPattern& test) {
  const Prefilter& p = test.prefilter();
  if (subject == Subject::kDomain && all_at_least(p.endings(), kTailLength)) {
    return Placement::kByEnding;
  }
  // The domain begins where the URL begins: the same bytes either way.
  if ((subject == Subject::kDomain || subject == Subject::kUrl) &&
      all_at_least(p.beginnings(), kHeadEnd)) {
    return Placement::kByBeginning;
  }
  // One of the texts stands in the subject, a part of the URL, so in the URL.
  if (subject != Subject::kNone && all_at_least(p.contained(), 1)) {
    return Placement::kScreened;
  }
  return Placement::kAlways;
}

RuleIndex::RuleIndex(std::span<const Entry> rules) {
  std::vector<std::string> anywhere;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const RuleMask bit = RuleMask{1} << r;
    all_ |= bit;
    const Prefilter& p = rules[r].test->prefilter();
    switch (place_rule(rules[r].subject, *rules[r].test)) {
      case Placement::kByEnding:
        for (const std::string& ending : p.endings()) {
          by_tail_.add(tail_key(ending), bit);
        }
        break;
      case Placement::kByBeginning:
        for (const std::string& beginning : p.beginnings()) {
          by_head_.add(head_key(beginning), bit);
        }
        break;
      case Placement::kScreened:
        screened_ |= bit;
        anywhere.insert(anywhere.end(), p.contained().begin(), p.contained().end());
        break;
      case Placement::kAlways:
        always_ |= bit;
        break;
    }
  }
  screen_ = AnyLiteralFinder(anywhere);
}

std::size_t RuleIndex::Table::home(std::uint64_t key) const {
  // Fibonacci hashing: the multiply's top bits pick the slot.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
}

void RuleIndex::Table::add(std::uint64_t key, RuleMask rules) {
  if (4 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    shift_ -= 1;
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.rules != 0) {
        add(slot.key, slot.rules);
      }
    }
  }
  for (std::size_t at = home(key);; at = (at + 1) % slots_.size()) {
    if (slots_[at].rules == 0 || slots_[at].key == key) {
      if (slots_[at].rules == 0) {
        ++used_;
      }
      slots_[at].key = key;
      slots_[at].rules |= rules;
      return;
    }
  }
}

RuleMask RuleIndex::Table::find(std::uint64_t key) const {
  for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at].rules == 0 || slots_[at].key == key) {
      return slots_[at].rules;
    }
  }
}

RuleMask RuleIndex::candidates(std::string_view url, std::string_view domain) const {
  // The endings are those of the part of the domain that a search sees.
  const std::string_view searched_domain = searched_part(domain);
  if (searched_domain.size() < kTailLength || url.size() < kHeadEnd) {
    return all_;
  }
  const RuleMask anywhere = screened_ != 0 && screen_.found_in(url) ? screened_ : 0;
  return always_ | anywhere | by_tail_.find(tail_key(searched_domain)) |
         by_head_.find(head_key(url));
}
