#include "pattern/literal_facts.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

#include "pattern/url_bytes.h"

namespace {

void sort_unique(LiteralSet* set) {
  std::sort(set->begin(), set->end());
  set->erase(std::unique(set->begin(), set->end()), set->end());
}

std::size_t longest(const LiteralSet& set) {
  std::size_t n = 0;
  for (const std::string& s : set) {
    n = std::max(n, s.size());
  }
  return n;
}

std::size_t shortest(const LiteralSet& set) {
  std::size_t n = set.empty() ? 0 : SIZE_MAX;
  for (const std::string& s : set) {
    n = std::min(n, s.size());
  }
  return n;
}

// Every text of `run` followed by every text of `next` (`at_end`), or
// preceded by one: product() in place for the common case of one text.
void extend(LiteralSet* run, const LiteralSet& next, bool at_end) {
  if (next.size() != 1) {
    *run = at_end ? product(*run, next) : product(next, *run);
    return;
  }
  for (std::string& s : *run) {
    s.insert(at_end ? s.size() : 0, next.front());
  }
}

// What ranks a required set (better_requirement), worked out once.
struct Rank {
  bool rules_out = false;
  int rarity = 0;
  std::size_t shortest = 0;
  std::size_t members = 0;
};

Rank rank_of(const LiteralSet& set) {
  if (!rules_out(set)) {
    return Rank{};
  }
  return {true, set_rarity(set), shortest(set), set.size()};
}

bool above(const Rank& a, const Rank& b) {
  // Fewer members rank higher: `members` is compared the other way round.
  return std::tie(a.rules_out, a.rarity, a.shortest, b.members) >
         std::tie(b.rules_out, b.rarity, b.shortest, a.members);
}

// Whether a run of `run` may take `next` on: the product stays within the
// caps on set size and text length.
bool fits(const LiteralSet& run, const LiteralSet& next) {
  return run.size() * next.size() <= kMaxLiteralSet &&
         longest(run) + longest(next) <= kMaxLiteralLength;
}

// What every match of a sequence begins with (`from_start`) or ends with:
// the exact parts at that edge multiplied together, extended by the known
// beginnings (endings) of the first inexact part reached.
LiteralSet edge_of(const std::vector<LiteralFacts>& parts, bool from_start) {
  LiteralSet run{""};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const LiteralFacts& part = parts[from_start ? k : parts.size() - 1 - k];
    const LiteralSet& texts = from_start ? part.beginnings() : part.endings();
    if (texts.empty() || !fits(run, texts)) {
      break;
    }
    extend(&run, texts, from_start);
    if (!part.exact) {
      break;
    }
  }
  sort_unique(&run);
  return rules_out(run) ? run : LiteralSet{};
}

}  // namespace

bool rules_out(const LiteralSet& set) {
  return !set.empty() &&
         std::none_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

LiteralSet product(const LiteralSet& heads, const LiteralSet& tails) {
  LiteralSet out;
  out.reserve(heads.size() * tails.size());
  for (const std::string& head : heads) {
    for (const std::string& tail : tails) {
      out.push_back(head + tail);
    }
  }
  return out;
}

int set_rarity(const LiteralSet& set) {
  if (!rules_out(set)) {
    return 0;
  }
  int least = literal_rarity(set.front());
  for (const std::string& s : set) {
    least = std::min(least, literal_rarity(s));
  }
  return least;
}

bool better_requirement(const LiteralSet& a, const LiteralSet& b) {
  return above(rank_of(a), rank_of(b));
}

LiteralSet simplified(LiteralSet set) {
  std::sort(set.begin(), set.end(), [](const std::string& a, const std::string& b) {
    return a.size() < b.size() || (a.size() == b.size() && a < b);
  });
  set.erase(std::unique(set.begin(), set.end()), set.end());
  LiteralSet kept;
  for (const std::string& s : set) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return s.find(k) != std::string::npos;
    });
    if (!covered) {
      kept.push_back(s);
    }
  }
  return kept;
}

LiteralFacts exactly(LiteralSet texts) {
  LiteralFacts facts;
  facts.exact = true;
  facts.texts = std::move(texts);
  return facts;
}

LiteralFacts one_byte_of(const std::bitset<256>& bytes) {
  if (bytes.count() > kMaxLiteralSet) {
    return LiteralFacts{};
  }
  LiteralSet texts;
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    if (bytes[b]) {
      texts.emplace_back(1, static_cast<char>(b));
    }
  }
  return exactly(std::move(texts));
}

LiteralFacts sequence_of(const std::vector<LiteralFacts>& parts) {
  bool exact = true;
  LiteralSet run{""};
  std::vector<LiteralSet> candidates;
  auto close_run = [&] {
    if (rules_out(run)) {
      candidates.push_back(simplified(run));
    }
    run = {""};
  };
  for (const LiteralFacts& part : parts) {
    if (part.exact && fits(run, part.texts)) {
      extend(&run, part.texts, /*at_end=*/true);
      continue;
    }
    exact = false;
    close_run();
    if (part.exact) {
      run = part.texts;
    } else if (rules_out(part.texts)) {
      candidates.push_back(simplified(part.texts));
    }
  }
  if (exact) {
    return exactly(std::move(run));
  }
  close_run();
  std::vector<Rank> ranks;
  for (const LiteralSet& c : candidates) {
    ranks.push_back(rank_of(c));
  }
  // The best candidate, and the best of the others; the first of equals.
  std::size_t best = candidates.size();
  std::size_t second = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (best == candidates.size() || above(ranks[i], ranks[best])) {
      second = best;
      best = i;
    } else if (second == candidates.size() || above(ranks[i], ranks[second])) {
      second = i;
    }
  }
  LiteralFacts facts;
  if (best < candidates.size()) {
    facts.texts = std::move(candidates[best]);
  }
  if (second < candidates.size()) {
    facts.also = std::move(candidates[second]);
  }
  facts.starts = edge_of(parts, /*from_start=*/true);
  facts.ends = edge_of(parts, /*from_start=*/false);
  return facts;
}

LiteralFacts alternation_of(const std::vector<LiteralFacts>& branches) {
  bool exact = true;
  bool texts_known = true;
  bool starts_known = true;
  bool ends_known = true;
  LiteralFacts facts;
  for (const LiteralFacts& b : branches) {
    exact = exact && b.exact;
    texts_known = texts_known && (b.exact || rules_out(b.texts));
    starts_known = starts_known && rules_out(b.beginnings());
    ends_known = ends_known && rules_out(b.endings());
    facts.texts.insert(facts.texts.end(), b.texts.begin(), b.texts.end());
    facts.starts.insert(facts.starts.end(), b.beginnings().begin(), b.beginnings().end());
    facts.ends.insert(facts.ends.end(), b.endings().begin(), b.endings().end());
  }
  sort_unique(&facts.texts);
  sort_unique(&facts.starts);
  sort_unique(&facts.ends);
  if (!starts_known || facts.starts.size() > kMaxLiteralSet) {
    facts.starts.clear();
  }
  if (!ends_known || facts.ends.size() > kMaxLiteralSet) {
    facts.ends.clear();
  }
  if (!texts_known || facts.texts.size() > kMaxLiteralSet) {
    facts.texts.clear();
    exact = false;
  }
  if (exact) {
    return exactly(std::move(facts.texts));
  }
  if (!rules_out(facts.texts)) {
    facts.texts.clear();  // an exact branch that can match the empty text
  }
  facts.texts = simplified(std::move(facts.texts));
  return facts;
}

LiteralFacts repeat_of(const LiteralFacts& once, int min, int max) {
  if (min == 1 && max == 1) {
    return once;
  }
  if (min == 0) {
    // May match the empty text: nothing is required. An optional exact
    // part is its texts or nothing.
    if (max == 1 && once.exact && once.texts.size() < kMaxLiteralSet) {
      LiteralFacts facts = once;
      facts.texts.emplace_back();
      sort_unique(&facts.texts);
      return facts;
    }
    return LiteralFacts{};
  }
  // One copy or more: a match holds a copy, so it contains what a copy
  // contains, begins as a copy begins and ends as one ends.
  return loosened(once);
}

LiteralFacts loosened(LiteralFacts facts) {
  if (facts.exact) {
    facts.exact = false;
    facts.starts = facts.texts;
    facts.ends = facts.texts;
  }
  if (!rules_out(facts.texts)) {
    facts.texts.clear();
  }
  return facts;
}
