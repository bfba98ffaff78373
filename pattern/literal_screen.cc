#include "pattern/literal_screen.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "pattern/url_bytes.h"

namespace {

std::uint32_t load_gram(const char* p, std::size_t width) {
  if (width == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The top bits of this hash index the bit table and the slots.
std::uint32_t hash_gram(std::uint32_t gram) {
  return gram * 0x9E3779B1u;
}

// The bits of a table of at least `n` entries (a power of two, at least 2^4).
unsigned bits_for(std::size_t n) {
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < n) {
    ++bits;
  }
  return bits;
}

bool test_bit(const std::vector<std::uint64_t>& bits, std::size_t i) {
  return (bits[i >> 6] >> (i & 63)) & 1;
}

void set_bit(std::vector<std::uint64_t>* bits, std::size_t i) {
  (*bits)[i >> 6] |= std::uint64_t{1} << (i & 63);
}

}  // namespace

class LiteralScreen::Table {
 public:
  explicit Table(std::size_t width) : width_(width) {}

  // Adds `literal` of rule `rule`, to be looked up by the gram at `offset`.
  void add(std::uint32_t rule, const std::string& literal, std::size_t offset) {
    pending_.push_back({load_gram(literal.data() + offset, width_),
                        {rule, static_cast<std::uint32_t>(offset), literal}});
  }

  // Makes the lookup structures of what was added.
  void build() {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t grams = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      grams += i == 0 || pending_[i].first != pending_[i - 1].first;
    }
    // A bit table of about 256 bits per gram (few texts' grams pass it by
    // chance), small enough to stay in the first-level cache for a few
    // hundred rules; slots for twice the grams.
    filter_shift_ = 32 - std::clamp(bits_for(256 * grams), 12u, 18u);
    filter_.assign((std::size_t{1} << (32 - filter_shift_)) / 64 + 1, 0);
    slot_shift_ = 32 - bits_for(2 * grams);
    const std::size_t capacity = std::size_t{1} << (32 - slot_shift_);
    slots_.assign(capacity, Slot{});
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const std::uint32_t gram = pending_[i].first;
      if (i == 0 || gram != pending_[i - 1].first) {
        std::size_t at = hash_gram(gram) >> slot_shift_;
        while (slots_[at].begin != slots_[at].end) {
          at = (at + 1) & (capacity - 1);
        }
        slots_[at] = Slot{gram, static_cast<std::uint32_t>(entries_.size()),
                          static_cast<std::uint32_t>(entries_.size())};
        set_bit(&filter_, hash_gram(gram) >> filter_shift_);
        last_ = at;
      }
      entries_.push_back(std::move(pending_[i].second));
      ++slots_[last_].end;
    }
    pending_.clear();
  }

  bool empty() const { return entries_.empty(); }

  // Sets the bit of every rule one of whose literals occurs in `text`.
  void mark(std::string_view text, std::vector<std::uint64_t>* candidates) const {
    if (width_ == 4) {
      scan<4>(text, candidates);
    } else {
      scan<2>(text, candidates);
    }
  }

 private:
  // Every place of the text goes through the bit table; the few that pass
  // are looked up out of the loop.
  template <std::size_t kWidth>
  void scan(std::string_view text, std::vector<std::uint64_t>* candidates) const {
    if (text.size() < kWidth) {
      return;
    }
    const char* const s = text.data();
    const std::size_t last = text.size() - kWidth;
    const std::uint64_t* const filter = filter_.data();
    const unsigned shift = filter_shift_;
    for (std::size_t at = 0; at <= last; ++at) {
      const std::uint32_t gram = load_gram(s + at, kWidth);
      const std::uint32_t bit = hash_gram(gram) >> shift;
      if ((filter[bit >> 6] >> (bit & 63)) & 1) [[unlikely]] {
        look_up(text, at, gram, candidates);
      }
    }
  }

  [[gnu::noinline]] void look_up(std::string_view text, std::size_t at, std::uint32_t gram,
                                 std::vector<std::uint64_t>* candidates) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash_gram(gram) >> slot_shift_;
    while (slots_[slot].begin != slots_[slot].end && slots_[slot].gram != gram) {
      slot = (slot + 1) & mask;
    }
    for (std::uint32_t e = slots_[slot].begin; e < slots_[slot].end; ++e) {
      const Entry& entry = entries_[e];
      if (test_bit(*candidates, entry.rule) || at < entry.offset) {
        continue;
      }
      const std::size_t start = at - entry.offset;
      if (start + entry.literal.size() <= text.size() &&
          std::memcmp(text.data() + start, entry.literal.data(), entry.literal.size()) == 0) {
        set_bit(candidates, entry.rule);
      }
    }
  }

 private:
  struct Entry {
    std::uint32_t rule;
    std::uint32_t offset;  // where the gram begins in the literal
    std::string literal;
  };
  struct Slot {
    std::uint32_t gram = 0;
    std::uint32_t begin = 0;  // entries_[begin, end); begin == end: a free slot
    std::uint32_t end = 0;
  };
  std::size_t width_;
  std::vector<std::uint64_t> filter_;  // a bit per hash of a gram of some literal
  unsigned filter_shift_ = 32;         // a hash's bit: hash >> filter_shift_
  std::vector<Slot> slots_;            // open addressing by hash
  unsigned slot_shift_ = 32;           // a hash's first slot: hash >> slot_shift_
  std::vector<Entry> entries_;         // grouped by gram
  std::vector<std::pair<std::uint32_t, Entry>> pending_;
  std::size_t last_ = 0;
};

LiteralScreen::LiteralScreen(const std::vector<std::vector<std::string>>& literals)
    : always_((literals.size() + 63) / 64),
      long_(std::make_unique<Table>(4)),
      short_(std::make_unique<Table>(2)) {
  // How many literals hold each gram: a literal is looked up by the gram
  // that fewest others share, so that a gram found in a URL points to few
  // literals to compare.
  std::map<std::pair<std::size_t, std::uint32_t>, std::size_t> sharing;
  auto each_gram = [](const std::string& literal, std::size_t width, auto visit) {
    for (std::size_t at = 0; at + width <= literal.size(); ++at) {
      visit(at, load_gram(literal.data() + at, width));
    }
  };
  auto width_of = [](const std::string& literal) -> std::size_t {
    return literal.size() >= 4 ? 4 : 2;
  };
  auto usable = [](const std::vector<std::string>& set) {
    return !set.empty() &&
           std::all_of(set.begin(), set.end(), [](const std::string& l) { return l.size() >= 2; });
  };
  for (const std::vector<std::string>& set : literals) {
    if (!usable(set)) {
      continue;
    }
    for (const std::string& literal : set) {
      std::set<std::uint32_t> grams;
      each_gram(literal, width_of(literal),
                [&](std::size_t, std::uint32_t gram) { grams.insert(gram); });
      for (std::uint32_t gram : grams) {
        ++sharing[{width_of(literal), gram}];
      }
    }
  }
  for (std::size_t rule = 0; rule < literals.size(); ++rule) {
    if (!usable(literals[rule])) {
      set_bit(&always_, rule);
      ++always_count_;
      continue;
    }
    for (const std::string& literal : literals[rule]) {
      const std::size_t width = width_of(literal);
      std::size_t best = 0;
      std::pair<std::size_t, int> best_key{~std::size_t{0}, 0};
      each_gram(literal, width, [&](std::size_t at, std::uint32_t gram) {
        const std::pair<std::size_t, int> key{sharing[{width, gram}],
                                              -literal_rarity(literal.substr(at, width))};
        if (key < best_key) {
          best_key = key;
          best = at;
        }
      });
      (width == 4 ? long_ : short_)->add(static_cast<std::uint32_t>(rule), literal, best);
    }
  }
  long_->build();
  short_->build();
}

LiteralScreen::~LiteralScreen() = default;

void LiteralScreen::candidates(std::string_view text,
                               std::vector<std::uint64_t>* candidates) const {
  *candidates = always_;
  if (!long_->empty()) {
    long_->mark(text, candidates);
  }
  if (!short_->empty()) {
    short_->mark(text, candidates);
  }
}
