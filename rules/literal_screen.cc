#include "rules/literal_screen.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

// Bounds on what the analysis keeps: sets of alternatives, and their length.
constexpr std::size_t kMaxSet = 16;
constexpr std::size_t kMaxLength = 64;

// How common a byte is in URLs: bytes earlier in the list are more common;
// bytes not in it are rare.
int rarity(unsigned char c) {
  static constexpr std::string_view kByFrequency =
      "/.etaoinsrcphlmd0u1w2=g3b&5f4-6y789v_k%x?:jqzAESTCIRNO";
  const std::size_t at = kByFrequency.find(static_cast<char>(c));
  return at == std::string_view::npos ? static_cast<int>(kByFrequency.size()) + 8
                                      : static_cast<int>(at) + 1;
}

// How much finding `literal` in a URL tells: nothing for what every URL the
// rules see holds (they all begin with "http://"), else the sum of its
// bytes' rarity.
int score(std::string_view literal) {
  if (literal.empty() || std::string_view("http://").find(literal) != std::string_view::npos) {
    return 0;
  }
  int sum = 0;
  for (char c : literal) {
    sum += rarity(static_cast<unsigned char>(c));
  }
  return sum;
}

// A set of alternatives is as good as its most common member; -1: no set.
int score(const std::vector<std::string>& set) {
  if (set.empty()) {
    return -1;
  }
  int least = score(set.front());
  for (const std::string& s : set) {
    least = std::min(least, score(s));
  }
  return least;
}

bool holds_empty(const std::vector<std::string>& set) {
  return std::any_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

// Sorted, without duplicates, and without members that contain another
// member (a text holding the longer one holds the shorter one too).
std::vector<std::string> simplified(std::vector<std::string> set) {
  std::sort(set.begin(), set.end(), [](const std::string& a, const std::string& b) {
    return a.size() < b.size() || (a.size() == b.size() && a < b);
  });
  set.erase(std::unique(set.begin(), set.end()), set.end());
  std::vector<std::string> kept;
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

// What the analysis knows of the texts a part of a pattern matches.
struct Info {
  bool exact = false;                // every match is one of `strings`
  std::vector<std::string> strings;  // when exact
  std::vector<std::string> factor;   // when not empty: every match contains one of these
};

Info exactly(std::string text) {
  Info info;
  info.exact = true;
  info.strings.push_back(std::move(text));
  return info;
}

Info nothing_known() {
  return Info{};
}

// The best set of literals that a part's every match contains.
std::vector<std::string> requirement(const Info& info) {
  std::vector<std::string> best = info.factor;
  if (info.exact && !holds_empty(info.strings) && score(info.strings) > score(best)) {
    best = info.strings;
  }
  return best;
}

// A recursive reading of PCRE2's syntax, as far as literals go. Whatever it
// does not know for certain makes it give up (`failed_`), which only costs
// the screen for that rule. Zero-width items (anchors, \b, lookarounds) are
// the empty text: the texts consumed by the items of a sequence, side by
// side, are the text the sequence consumed, which the subject contains.
class Analyzer {
 public:
  explicit Analyzer(std::string_view pattern) : p_(pattern) {}

  std::optional<std::vector<std::string>> run() {
    // Quoting and comments can move what a quantifier applies to; patterns
    // with them are not analysed.
    if (p_.find("\\Q") != std::string_view::npos || p_.find("\\E") != std::string_view::npos ||
        p_.find("(?#") != std::string_view::npos) {
      return std::nullopt;
    }
    const Info top = alternation();
    if (failed_ || i_ != p_.size()) {
      return std::nullopt;
    }
    std::vector<std::string> literals = simplified(requirement(top));
    if (literals.empty() || score(literals) <= 0) {
      return std::nullopt;
    }
    return literals;
  }

 private:
  bool at_end() const { return i_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0'; }
  Info fail() {
    failed_ = true;
    return nothing_known();
  }

  Info alternation() {
    std::vector<Info> branches;
    branches.push_back(sequence());
    while (!failed_ && !at_end() && peek() == '|') {
      ++i_;
      branches.push_back(sequence());
    }
    if (branches.size() == 1) {
      return branches.front();
    }
    Info all;
    all.exact = true;
    bool factor = true;
    for (const Info& branch : branches) {
      all.exact = all.exact && branch.exact;
      if (branch.exact) {
        all.strings.insert(all.strings.end(), branch.strings.begin(), branch.strings.end());
      }
      const std::vector<std::string> needed = requirement(branch);
      factor = factor && !needed.empty();
      all.factor.insert(all.factor.end(), needed.begin(), needed.end());
    }
    if (!all.exact || all.strings.size() > kMaxSet) {
      all.exact = false;
      all.strings.clear();
    }
    all.factor = factor ? simplified(std::move(all.factor)) : std::vector<std::string>();
    if (all.factor.size() > kMaxSet) {
      all.factor.clear();
    }
    return all;
  }

  Info sequence() {
    std::vector<std::string> run{""};  // the exact texts of the items since the last inexact one
    bool all_exact = true;
    std::vector<std::string> best;
    auto consider = [&](std::vector<std::string> set) {
      if (!set.empty() && !holds_empty(set) && score(set) > score(best)) {
        best = std::move(set);
      }
    };
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      const Info item = quantified(atom());
      if (failed_) {
        break;
      }
      if (!item.exact) {
        consider(run);
        consider(requirement(item));
        run.assign(1, "");
        all_exact = false;
        continue;
      }
      std::vector<std::string> joined;
      bool fits = run.size() * item.strings.size() <= kMaxSet;
      for (std::size_t a = 0; fits && a < run.size(); ++a) {
        for (const std::string& b : item.strings) {
          fits = fits && run[a].size() + b.size() <= kMaxLength;
          joined.push_back(run[a] + b);
        }
      }
      if (fits) {
        run = std::move(joined);
      } else {
        consider(run);
        run = item.strings;
        all_exact = false;
      }
    }
    consider(run);
    Info info;
    info.exact = all_exact;
    if (all_exact) {
      info.strings = std::move(run);
    }
    info.factor = std::move(best);
    return info;
  }

  // A strict PCRE2 quantifier at i_: {n}, {n,} or {n,m}. Sets *min and the
  // length.
  bool brace_quantifier(std::size_t* min, std::size_t* length) const {
    std::size_t j = i_ + 1;
    std::size_t digits = 0;
    *min = 0;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
      *min = std::min<std::size_t>(*min * 10 + static_cast<std::size_t>(p_[j] - '0'), 1000000);
      ++j;
      ++digits;
    }
    if (digits == 0 || j >= p_.size()) {
      return false;
    }
    if (p_[j] == ',') {
      ++j;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
        ++j;
      }
    }
    if (j >= p_.size() || p_[j] != '}') {
      return false;
    }
    *length = j + 1 - i_;
    return true;
  }

  Info quantified(Info item) {
    while (!failed_ && !at_end()) {
      std::size_t min = 0;
      bool at_most_one = false;
      bool exactly_one = false;
      const char c = peek();
      if (c == '*') {
        ++i_;
      } else if (c == '+') {
        min = 1;
        ++i_;
      } else if (c == '?') {
        at_most_one = true;
        ++i_;
      } else if (std::size_t length = 0; c == '{' && brace_quantifier(&min, &length)) {
        exactly_one = p_.substr(i_, length) == "{1}" || p_.substr(i_, length) == "{1,1}";
        at_most_one = p_.substr(i_, length) == "{0,1}";
        i_ += length;
      } else {
        break;
      }
      if (peek() == '?' || peek() == '+') {  // lazy or possessive
        ++i_;
      }
      if (exactly_one) {
        continue;
      }
      if (min == 0) {
        if (at_most_one && item.exact && item.strings.size() < kMaxSet) {
          item.strings.push_back("");
          item.factor.clear();
        } else {
          item = nothing_known();
        }
        continue;
      }
      Info repeated;
      repeated.factor = requirement(item);
      item = std::move(repeated);
    }
    return item;
  }

  Info atom() {
    const char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[':
        return char_class();
      case '\\':
        return escape();
      case '.':
        ++i_;
        return nothing_known();
      case '^':
      case '$':
        ++i_;
        return exactly("");
      case '*':
      case '+':
      case '?':
      case '{':
        return fail();  // a quantifier with nothing before it, or a brace not analysed
      default:
        ++i_;
        return exactly(std::string(1, c));
    }
  }

  Info group() {
    ++i_;  // '('
    bool zero_width = false;
    if (peek() == '*') {
      return fail();  // verbs and alpha assertions
    }
    if (peek() == '?') {
      ++i_;
      const char c = peek();
      if (c == ':' || c == '|' || c == '>') {
        ++i_;
      } else if (c == '=' || c == '!') {
        ++i_;
        zero_width = true;
      } else if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
        i_ += 2;
        zero_width = true;
      } else if (c == '<' || c == '\'' || (c == 'P' && peek(1) == '<')) {
        i_ += c == 'P' ? 2 : 1;
        const char close = c == '\'' ? '\'' : '>';
        while (!at_end() && peek() != close) {
          const char n = peek();
          if (!((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (n >= '0' && n <= '9') ||
                n == '_')) {
            return fail();
          }
          ++i_;
        }
        if (at_end()) {
          return fail();
        }
        ++i_;
      } else {
        // Option letters: only those that change no literal.
        while (!at_end() && std::string_view("smnUJ^-").find(peek()) != std::string_view::npos) {
          ++i_;
        }
        if (peek() == ')') {
          ++i_;
          return exactly("");
        }
        if (peek() != ':') {
          return fail();
        }
        ++i_;
      }
    }
    Info inner = alternation();
    if (failed_ || peek() != ')') {
      return fail();
    }
    ++i_;
    return zero_width ? exactly("") : inner;
  }

  Info char_class() {
    ++i_;  // '['
    if (peek() == '^') {
      ++i_;
    }
    if (peek() == ']') {
      ++i_;
    }
    while (!at_end()) {
      const char c = peek();
      if (c == ']') {
        ++i_;
        return nothing_known();
      }
      if (c == '\\') {
        const char e = peek(1);
        i_ += 2;
        if (std::string_view("xopPN").find(e) != std::string_view::npos && peek() == '{') {
          const std::size_t close = p_.find('}', i_);
          if (close == std::string_view::npos) {
            return fail();
          }
          i_ = close + 1;
        } else if (e == 'c') {
          ++i_;
        }
        continue;
      }
      if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
        // A POSIX class such as [:alpha:]: letters, then the same mark and ']'.
        const char mark = peek(1);
        std::size_t j = i_ + 2;
        if (j < p_.size() && p_[j] == '^') {
          ++j;
        }
        while (j < p_.size() && p_[j] >= 'a' && p_[j] <= 'z') {
          ++j;
        }
        if (j + 1 >= p_.size() || p_[j] != mark || p_[j + 1] != ']') {
          return fail();
        }
        i_ = j + 2;
        continue;
      }
      ++i_;
    }
    return fail();
  }

  Info escape() {
    ++i_;  // '\\'
    if (at_end()) {
      return fail();
    }
    const char e = peek();
    ++i_;
    switch (e) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
      case 'h':
      case 'H':
      case 'v':
      case 'V':
      case 'R':
      case 'X':
        return nothing_known();
      case 'N':
        return peek() == '{' ? fail() : nothing_known();
      case 'p':
      case 'P':
        if (peek() == '{') {
          const std::size_t close = p_.find('}', i_);
          if (close == std::string_view::npos) {
            return fail();
          }
          i_ = close + 1;
        } else {
          ++i_;
        }
        return nothing_known();
      case 'b':
      case 'B':
        return peek() == '{' ? fail() : exactly("");
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
      case 'K':
        return exactly("");
      case 't':
        return exactly("\t");
      case 'n':
        return exactly("\n");
      case 'r':
        return exactly("\r");
      case 'f':
        return exactly("\f");
      case 'e':
        return exactly("\x1b");
      case 'a':
        return exactly("\a");
      case 'x': {
        if (peek() == '{') {
          return fail();
        }
        int value = 0;
        for (int digits = 0; digits < 2 && !at_end(); ++digits) {
          const char h = peek();
          const int v = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
          if (v < 0) {
            break;
          }
          value = value * 16 + v;
          ++i_;
        }
        return exactly(std::string(1, static_cast<char>(value)));
      }
      default:
        break;
    }
    if ((e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
      return fail();  // back-references, octal, \c, \g, \k, \o and the rest
    }
    return exactly(std::string(1, e));  // an escaped punctuation or non-ASCII byte
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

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

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  return Analyzer(pattern).run();
}

std::size_t find_ambiguous_brace(std::string_view pattern) {
  const std::size_t n = pattern.size();
  bool in_class = false;
  std::size_t class_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < n && pattern[i + 1] == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        if (end == std::string_view::npos) {
          return std::string_view::npos;
        }
        i = end + 1;
      } else {
        ++i;  // the escaped byte; the braces of \x{...}, \p{...} ... belong to it
        if (i + 1 < n && pattern[i + 1] == '{' &&
            std::string_view("xopPNgkbB").find(pattern[i]) != std::string_view::npos) {
          const std::size_t close = pattern.find('}', i + 1);
          i = close == std::string_view::npos ? n : close;
        }
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < n &&
          (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        const std::size_t close = pattern.find(std::string{pattern[i + 1], ']'}, i + 2);
        if (close != std::string_view::npos) {
          i = close + 1;
        }
      } else if (c == ']' && i > class_start) {
        in_class = false;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A ']' right after "[" or "[^" is a member, not the end.
      class_start = i + 1 + (i + 1 < n && pattern[i + 1] == '^' ? 1 : 0);
      continue;
    }
    if (c == '(' && pattern.substr(i, 3) == "(?#") {
      const std::size_t close = pattern.find(')', i);
      if (close == std::string_view::npos) {
        return std::string_view::npos;
      }
      i = close;
      continue;
    }
    if (c != '{') {
      continue;
    }
    // Digits, blanks and at most one comma up to '}', with a digit: a
    // quantifier to Perl 5.34; to PCRE2 only in the strict form.
    const std::size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) {
      continue;
    }
    const std::string_view inside = pattern.substr(i + 1, close - i - 1);
    const bool shaped = inside.find_first_not_of("0123456789, \t") == std::string_view::npos &&
                        inside.find_first_of("0123456789") != std::string_view::npos &&
                        std::count(inside.begin(), inside.end(), ',') <= 1;
    const bool strict =
        inside.find_first_of(" \t") == std::string_view::npos && !inside.starts_with(',');
    if (shaped && !strict) {
      return i;
    }
  }
  return std::string_view::npos;
}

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
                                              -score(literal.substr(at, width))};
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
