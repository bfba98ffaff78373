#include "storekey/rule_index.h"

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
  return !texts.empty() &&
         std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.size() >= length; });
}

}  // namespace

Placement place_rule(Subject subject, const CompiledPattern& test) {
  const Prefilter& p = test.prefilter();
  if (subject == Subject::kDomain && all_at_least(p.endings(), kTailLength)) {
    return Placement::kByEnding;
  }
  // The domain begins where the URL begins: the same bytes either way.
  if ((subject == Subject::kDomain || subject == Subject::kUrl) && all_at_least(p.beginnings(), kHeadEnd)) {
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
    const RuleSet bit = RuleSet{1} << r;
    all_ |= bit;
    const Prefilter& p = rules[r].test->prefilter();
    switch (place_rule(rules[r].subject, *rules[r].test)) {
      case Placement::kByEnding:
        for (const std::string& ending : p.endings()) {
          by_tail_.emplace_back(tail_key(ending), bit);
        }
        break;
      case Placement::kByBeginning:
        for (const std::string& beginning : p.beginnings()) {
          by_head_.emplace_back(head_key(beginning), bit);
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
  // Sorted by key, the rules of one key in one entry.
  for (Table* table : {&by_tail_, &by_head_}) {
    std::sort(table->begin(), table->end());
    Table merged;
    for (const auto& [key, set] : *table) {
      if (!merged.empty() && merged.back().first == key) {
        merged.back().second |= set;
      } else {
        merged.emplace_back(key, set);
      }
    }
    table->swap(merged);
  }
}

RuleSet RuleIndex::find(const Table& table, std::uint64_t key) {
  const auto at = std::lower_bound(table.begin(), table.end(), key,
                                   [](const std::pair<std::uint64_t, RuleSet>& e, std::uint64_t k) { return e.first < k; });
  return at != table.end() && at->first == key ? at->second : 0;
}

RuleSet RuleIndex::candidates(std::string_view url, std::string_view domain) const {
  // The endings are those of the part of the domain that a search sees.
  const std::string_view searched_domain = searched_part(domain);
  if (searched_domain.size() < kTailLength || url.size() < kHeadEnd) {
    return all_;
  }
  const RuleSet anywhere = screened_ != 0 && screen_.found_in(url) ? screened_ : 0;
  return always_ | anywhere | find(by_tail_, tail_key(searched_domain)) | find(by_head_, head_key(url));
}
