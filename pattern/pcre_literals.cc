#include "pattern/pcre_literals.h"

#include <algorithm>
#include <utility>

#include "pattern/literal_sets.h"
#include "pattern/url_bytes.h"

namespace {

// The longest literal the analysis keeps (its sets hold at most
// kMaxLiteralSet).
constexpr std::size_t kMaxLength = 64;

// How much finding a literal, or one of a set, in a URL tells
// (url_bytes.h); a set is as good as its most common member; -1: no set.
int score(std::string_view literal) { return literal_rarity(literal); }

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
  if (info.exact && rules_out(info.strings) && score(info.strings) > score(best)) {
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
    if (!all.exact || all.strings.size() > kMaxLiteralSet) {
      all.exact = false;
      all.strings.clear();
    }
    all.factor = factor ? simplified(std::move(all.factor)) : std::vector<std::string>();
    if (all.factor.size() > kMaxLiteralSet) {
      all.factor.clear();
    }
    return all;
  }

  Info sequence() {
    std::vector<std::string> run{""};  // the exact texts of the items since the last inexact one
    bool all_exact = true;
    std::vector<std::string> best;
    auto consider = [&](std::vector<std::string> set) {
      if (rules_out(set) && score(set) > score(best)) {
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
      auto longest = [](const std::vector<std::string>& set) {
        std::size_t n = 0;
        for (const std::string& s : set) {
          n = std::max(n, s.size());
        }
        return n;
      };
      if (run.size() * item.strings.size() <= kMaxLiteralSet &&
          longest(run) + longest(item.strings) <= kMaxLength) {
        run = product(run, item.strings);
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
        if (at_most_one && item.exact && item.strings.size() < kMaxLiteralSet) {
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

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  return Analyzer(pattern).run();
}
