#include "pattern/pcre_literals.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include "pattern/literal_facts.h"

namespace {

LiteralFacts exact_text(std::string text) {
  return exactly(LiteralSet{std::move(text)});
}

// A recursive reading of PCRE2's syntax, as far as literals go, into the
// facts of literal_facts.h. Whatever it does not know for certain makes it
// give up (`failed_`), which only costs the screen for that rule. An
// assertion (an anchor, \b, a lookaround) matches the empty text at some
// places only: nothing is known of it, as of an anchor inside a POSIX
// pattern.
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
    const LiteralFacts top = alternation();
    if (failed_ || i_ != p_.size() || !rules_out(top.texts)) {
      return std::nullopt;
    }
    LiteralSet literals = simplified(top.texts);
    if (set_rarity(literals) <= 0) {
      return std::nullopt;
    }
    return literals;
  }

 private:
  bool at_end() const { return i_ >= p_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0'; }
  LiteralFacts fail() {
    failed_ = true;
    return LiteralFacts{};
  }

  LiteralFacts alternation() {
    std::vector<LiteralFacts> branches;
    branches.push_back(sequence());
    while (!failed_ && !at_end() && peek() == '|') {
      ++i_;
      branches.push_back(sequence());
    }
    return branches.size() == 1 ? std::move(branches.front()) : alternation_of(branches);
  }

  LiteralFacts sequence() {
    std::vector<LiteralFacts> items;
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      LiteralFacts item = atom();
      items.push_back(quantified(std::move(item)));
    }
    return sequence_of(items);
  }

  // A strict PCRE2 quantifier at i_: {n}, {n,} or {n,m}. Sets *min, *max
  // (-1: no limit) and the length.
  bool brace_quantifier(int* min, int* max, std::size_t* length) const {
    std::size_t j = i_ + 1;
    auto number = [&](int* value) {
      const std::size_t from = j;
      *value = 0;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
        *value = std::min(*value * 10 + (p_[j] - '0'), 1000000);
        ++j;
      }
      return j > from;
    };
    if (!number(min) || j >= p_.size()) {
      return false;
    }
    *max = *min;
    if (p_[j] == ',') {
      ++j;
      if (!number(max)) {
        *max = -1;
      }
    }
    if (j >= p_.size() || p_[j] != '}') {
      return false;
    }
    *length = j + 1 - i_;
    return true;
  }

  LiteralFacts quantified(LiteralFacts item) {
    while (!failed_ && !at_end()) {
      int min = 0;
      int max = -1;
      const char c = peek();
      if (c == '*') {
        ++i_;
      } else if (c == '+') {
        min = 1;
        ++i_;
      } else if (c == '?') {
        max = 1;
        ++i_;
      } else if (std::size_t length = 0; c == '{' && brace_quantifier(&min, &max, &length)) {
        i_ += length;
      } else {
        break;
      }
      item = repeat_of(item, min, max);
      if (peek() == '?') {  // lazy: the same texts, tried in another order
        ++i_;
      } else if (peek() == '+') {  // possessive: some texts may be refused
        ++i_;
        item = loosened(std::move(item));
      }
    }
    return item;
  }

  LiteralFacts atom() {
    const char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[':
        return char_class();
      case '\\':
        return escape();
      case '.':
      case '^':
      case '$':
        ++i_;
        return LiteralFacts{};
      case '*':
      case '+':
      case '?':
      case '{':
        return fail();  // a quantifier with nothing before it, or a brace not analysed
      default:
        ++i_;
        return exact_text(std::string(1, c));
    }
  }

  LiteralFacts group() {
    ++i_;  // '('
    bool zero_width = false;
    bool atomic = false;
    if (peek() == '*') {
      return fail();  // verbs and alpha assertions
    }
    if (peek() == '?') {
      ++i_;
      const char c = peek();
      if (c == ':' || c == '|') {
        ++i_;
      } else if (c == '>') {
        ++i_;
        atomic = true;
      } else if (c == '=' || c == '!') {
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
          return exact_text("");
        }
        if (peek() != ':') {
          return fail();
        }
        ++i_;
      }
    }
    LiteralFacts inner = alternation();
    if (failed_ || peek() != ')') {
      return fail();
    }
    ++i_;
    if (zero_width) {
      return LiteralFacts{};
    }
    return atomic ? loosened(std::move(inner)) : inner;
  }

  // A class: a few plain bytes and ranges of them are those texts, as a
  // bracket in a POSIX pattern is; a negated class, or one with an escape
  // or a POSIX class in it, is only skipped.
  LiteralFacts char_class() {
    ++i_;  // '['
    std::bitset<256> bytes;
    bool plain = true;
    if (peek() == '^') {
      plain = false;
      ++i_;
    }
    const std::size_t first = i_;
    while (!at_end()) {
      const char c = peek();
      if (c == ']' && i_ != first) {
        ++i_;
        return plain ? one_byte_of(bytes) : LiteralFacts{};
      }
      if (c == '\\') {
        plain = false;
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
        plain = false;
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
      const auto low = static_cast<unsigned char>(c);
      ++i_;
      if (peek() == '-' && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        const char to = p_[i_ + 1];
        if (to == '\\' || to == '[') {
          plain = false;  // a range to an escape or a class: the loop reads that end
          ++i_;
          continue;
        }
        i_ += 2;
        for (std::size_t b = low; b <= static_cast<unsigned char>(to); ++b) {
          bytes.set(b);
        }
        continue;
      }
      bytes.set(low);
    }
    return fail();
  }

  LiteralFacts escape() {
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
        return LiteralFacts{};
      case 'N':
        return peek() == '{' ? fail() : LiteralFacts{};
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
        return LiteralFacts{};
      case 'b':
      case 'B':
        return peek() == '{' ? fail() : LiteralFacts{};
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
        return LiteralFacts{};  // assertions
      case 'K':
        return exact_text("");  // a new start of the reported match: no condition
      case 't':
        return exact_text("\t");
      case 'n':
        return exact_text("\n");
      case 'r':
        return exact_text("\r");
      case 'f':
        return exact_text("\f");
      case 'e':
        return exact_text("\x1b");
      case 'a':
        return exact_text("\a");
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
        return exact_text(std::string(1, static_cast<char>(value)));
      }
      default:
        break;
    }
    if ((e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
      return fail();  // back-references, octal, \c, \g, \k, \o and the rest
    }
    return exact_text(std::string(1, e));  // an escaped punctuation or non-ASCII byte
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  return Analyzer(pattern).run();
}
