#include "helperkit/compiled_pattern.h"

#include <regex.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// Pattern analysis.
//
// A small recursive-descent reader of glibc's POSIX extended syntax that
// computes, for each part of a pattern, either the exact set of texts the
// part can match (for plain literals, escaped characters, and groups and
// alternations of them) or a set of literals one of which every match must
// contain. Anything it does not fully understand (back references, "\w" and
// the other GNU escapes, stray operators) makes it give up on the whole
// pattern, which then gets no prefilter: giving up is always safe.
// ---------------------------------------------------------------------------

// Cross products of exact sets grow quickly; past this many alternatives a
// set is not worth checking one by one.
constexpr std::size_t kMaxAlternatives = 16;

struct Info {
  // true: the part matches exactly one of `texts` and nothing else.
  // false: every match of the part contains one of `texts`; an empty set
  // means that nothing is known.
  bool exact = false;
  std::vector<std::string> texts;
};

Info nothing_known() { return Info{false, {}}; }

// How well a set of required literals filters: its shortest member decides
// (an empty member filters nothing), and fewer members are cheaper.
bool better_filter(const std::vector<std::string>& a,
                   const std::vector<std::string>& b) {
  auto shortest = [](const std::vector<std::string>& set) {
    std::size_t n = set.empty() ? 0 : SIZE_MAX;
    for (const std::string& s : set) {
      n = std::min(n, s.size());
    }
    return n;
  };
  const std::size_t sa = shortest(a);
  const std::size_t sb = shortest(b);
  if (sa != sb) {
    return sa > sb;
  }
  return a.size() < b.size();
}

class Analyzer {
 public:
  explicit Analyzer(std::string_view pattern) : p_(pattern) {}

  std::optional<Prefilter> run() {
    std::vector<Piece> pieces;
    bool single_branch = true;
    std::optional<Info> whole = alternation(&pieces, &single_branch);
    if (!whole || pos_ != p_.size()) {
      return std::nullopt;
    }
    Prefilter result;
    // "^" literal "$", with either anchor optional: decided by comparing
    // the literal with the start, the end or the whole of the subject.
    if (single_branch) {
      std::size_t first = 0;
      std::size_t last = pieces.size();
      bool at_start = false;
      bool at_end = false;
      if (first < last && pieces[first].anchor == '^') {
        at_start = true;
        ++first;
      }
      if (first < last && pieces[last - 1].anchor == '$') {
        at_end = true;
        --last;
      }
      std::vector<Info> middle;
      for (std::size_t i = first; i < last; ++i) {
        middle.push_back(pieces[i].info);
      }
      const Info seq = sequence(middle);
      if (seq.exact && std::all_of(seq.texts.begin(), seq.texts.end(), [](const std::string& s) {
            return s.find('\n') == std::string::npos;
          })) {
        result.kind = Prefilter::Kind::kExact;
        result.literals = seq.texts;
        result.at_start = at_start;
        result.at_end = at_end;
        return result;
      }
    }
    if (!whole->texts.empty() &&
        std::none_of(whole->texts.begin(), whole->texts.end(),
                     [](const std::string& s) { return s.empty(); })) {
      result.kind = Prefilter::Kind::kRequired;
      result.literals = whole->texts;
    }
    return result;
  }

 private:
  struct Piece {
    Info info;
    char anchor = 0;  // '^' or '$' for an anchor, which matches no text
  };

  // Concatenation: adjacent exact parts multiply into longer exact texts;
  // the best filtering set among the runs and the inexact parts is what the
  // whole sequence requires.
  static Info sequence(const std::vector<Info>& parts) {
    bool exact = true;
    std::vector<std::string> run{""};
    std::vector<std::vector<std::string>> candidates;
    auto close_run = [&] {
      if (!(run.size() == 1 && run[0].empty())) {
        candidates.push_back(run);
      }
      run = {""};
    };
    for (const Info& part : parts) {
      if (part.exact) {
        if (run.size() * part.texts.size() <= kMaxAlternatives) {
          std::vector<std::string> product;
          for (const std::string& head : run) {
            for (const std::string& tail : part.texts) {
              product.push_back(head + tail);
            }
          }
          run = std::move(product);
        } else {
          exact = false;
          close_run();
          run = part.texts;
        }
      } else {
        exact = false;
        close_run();
        if (!part.texts.empty()) {
          candidates.push_back(part.texts);
        }
      }
    }
    if (exact) {
      return Info{true, run};
    }
    close_run();
    Info best = nothing_known();
    for (std::vector<std::string>& c : candidates) {
      if (better_filter(c, best.texts)) {
        best.texts = std::move(c);
      }
    }
    return best;
  }

  // alternation := branch ("|" branch)*
  // `top_pieces` and `single_branch` report the top level's shape to run().
  std::optional<Info> alternation(std::vector<Piece>* top_pieces, bool* single_branch) {
    std::vector<Info> branches;
    for (;;) {
      std::vector<Piece> pieces;
      if (!branch(&pieces)) {
        return std::nullopt;
      }
      std::vector<Info> infos;
      for (const Piece& piece : pieces) {
        infos.push_back(piece.anchor ? nothing_known() : piece.info);
      }
      branches.push_back(sequence(infos));
      if (top_pieces && branches.size() == 1) {
        *top_pieces = std::move(pieces);
      }
      if (pos_ < p_.size() && p_[pos_] == '|') {
        ++pos_;
        if (single_branch) {
          *single_branch = false;
        }
        continue;
      }
      break;
    }
    if (branches.size() == 1) {
      return branches[0];
    }
    Info result{true, {}};
    for (const Info& b : branches) {
      if (!b.exact) {
        result.exact = false;
      }
      if (b.texts.empty()) {
        return nothing_known();
      }
      result.texts.insert(result.texts.end(), b.texts.begin(), b.texts.end());
    }
    std::sort(result.texts.begin(), result.texts.end());
    result.texts.erase(std::unique(result.texts.begin(), result.texts.end()), result.texts.end());
    if (!result.exact &&
        std::any_of(result.texts.begin(), result.texts.end(), [](const std::string& s) { return s.empty(); })) {
      return nothing_known();
    }
    if (result.texts.size() > kMaxAlternatives) {
      return nothing_known();
    }
    return result;
  }

  // branch := piece*, ended by "|", ")" or the end of the pattern.
  bool branch(std::vector<Piece>* pieces) {
    while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
      std::optional<Piece> piece = atom();
      if (!piece) {
        return false;
      }
      if (!quantifiers(&*piece)) {
        return false;
      }
      pieces->push_back(std::move(*piece));
    }
    return true;
  }

  std::optional<Piece> atom() {
    const char c = p_[pos_];
    switch (c) {
      case '^':
      case '$':
        ++pos_;
        return Piece{nothing_known(), c};
      case '.':
        ++pos_;
        return Piece{nothing_known(), 0};
      case '[':
        if (!skip_bracket()) {
          return std::nullopt;
        }
        return Piece{nothing_known(), 0};
      case '(': {
        ++pos_;
        std::optional<Info> inner = alternation(nullptr, nullptr);
        if (!inner || pos_ >= p_.size() || p_[pos_] != ')') {
          return std::nullopt;
        }
        ++pos_;
        return Piece{std::move(*inner), 0};
      }
      case '\\': {
        if (pos_ + 1 >= p_.size()) {
          return std::nullopt;
        }
        const char e = p_[pos_ + 1];
        // Letters, digits and <>`' after a backslash are GNU operators or
        // back references; only escaped punctuation is a plain character.
        if (std::isalnum(static_cast<unsigned char>(e)) || std::strchr("<>`'", e) != nullptr) {
          return std::nullopt;
        }
        pos_ += 2;
        return Piece{Info{true, {std::string(1, e)}}, 0};
      }
      case '*':
      case '+':
      case '?':
      case '{':
        return std::nullopt;  // an operator with nothing to repeat
      default:
        ++pos_;
        return Piece{Info{true, {std::string(1, c)}}, 0};
    }
  }

  // Quantifiers after an atom: "*", "+", "?" and "{m}", "{m,}", "{m,n}".
  bool quantifiers(Piece* piece) {
    bool optional = false;
    bool repeated = false;
    while (pos_ < p_.size()) {
      const char c = p_[pos_];
      if (c == '*' || c == '?') {
        optional = true;
        repeated = true;
        ++pos_;
      } else if (c == '+') {
        repeated = true;
        ++pos_;
      } else if (c == '{') {
        std::size_t low = 0;
        std::size_t high = 0;
        if (!interval(&low, &high)) {
          return false;
        }
        if (low == 0) {
          optional = true;
        }
        if (!(low == 1 && high == 1)) {
          repeated = true;
        }
      } else {
        break;
      }
    }
    if (piece->anchor && repeated) {
      return false;
    }
    if (optional) {
      piece->info = nothing_known();
    } else if (repeated) {
      // One or more copies: each match still contains the part's texts.
      piece->info.exact = false;
      if (std::any_of(piece->info.texts.begin(), piece->info.texts.end(),
                      [](const std::string& s) { return s.empty(); })) {
        piece->info.texts.clear();
      }
    }
    return true;
  }

  bool interval(std::size_t* low, std::size_t* high) {
    ++pos_;  // "{"
    auto number = [&](std::size_t* out) {
      const std::size_t start = pos_;
      std::size_t value = 0;
      while (pos_ < p_.size() && p_[pos_] >= '0' && p_[pos_] <= '9' && value < 100000) {
        value = value * 10 + static_cast<std::size_t>(p_[pos_] - '0');
        ++pos_;
      }
      *out = value;
      return pos_ > start;
    };
    const bool has_low = number(low);
    *high = *low;
    if (pos_ < p_.size() && p_[pos_] == ',') {
      ++pos_;
      if (!number(high)) {
        *high = SIZE_MAX;
      }
    }
    if (!has_low || pos_ >= p_.size() || p_[pos_] != '}' || *high < *low) {
      return false;
    }
    ++pos_;
    return true;
  }

  // A bracket expression matches one byte of a set; only its end matters.
  bool skip_bracket() {
    ++pos_;  // "["
    if (pos_ < p_.size() && p_[pos_] == '^') {
      ++pos_;
    }
    if (pos_ < p_.size() && p_[pos_] == ']') {
      ++pos_;  // a "]" first in the list is a member
    }
    while (pos_ < p_.size()) {
      const char c = p_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c == '[' && pos_ + 1 < p_.size() &&
          (p_[pos_ + 1] == ':' || p_[pos_ + 1] == '.' || p_[pos_ + 1] == '=')) {
        const char closing[3] = {p_[pos_ + 1], ']', '\0'};
        const std::size_t end = p_.find(closing, pos_ + 2);
        if (end == std::string_view::npos) {
          return false;
        }
        pos_ = end + 2;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  std::string_view p_;
  std::size_t pos_ = 0;
};

bool contains(std::string_view text, const std::string& literal) {
  return text.find(literal) != std::string_view::npos;
}

}  // namespace

Prefilter derive_prefilter(std::string_view pattern) {
  std::optional<Prefilter> found = Analyzer(pattern).run();
  return found ? std::move(*found) : Prefilter{};
}

std::string_view cut_at_nul(std::string_view text) {
  if (text.empty()) {
    return text;  // its data() may be null, which memchr must not see
  }
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul == nullptr) {
    return text;
  }
  return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
}

struct CompiledPattern::Regex {
  regex_t compiled;
};

CompiledPattern::CompiledPattern(std::string_view pattern) : pattern_(pattern) {
  // The pattern is a C string to regcomp, as it is to regexMatch.
  const std::string_view effective = cut_at_nul(pattern_);
  auto regex = std::make_unique<Regex>();
  // REG_NOSUB: only whether a match exists is asked, which lets the search
  // stop at the first match instead of looking for the longest.
  if (regcomp(&regex->compiled, std::string(effective).c_str(),
              REG_EXTENDED | REG_NEWLINE | REG_NOSUB) == 0) {
    regex_ = std::move(regex);
    prefilter_ = derive_prefilter(effective);
  }
}

CompiledPattern::~CompiledPattern() {
  if (regex_) {
    regfree(&regex_->compiled);
  }
}

CompiledPattern::CompiledPattern(CompiledPattern&&) noexcept = default;

CompiledPattern& CompiledPattern::operator=(CompiledPattern&& other) noexcept {
  if (this != &other) {
    if (regex_) {
      regfree(&regex_->compiled);
    }
    pattern_ = std::move(other.pattern_);
    prefilter_ = std::move(other.prefilter_);
    regex_ = std::move(other.regex_);
  }
  return *this;
}

bool CompiledPattern::search(std::string_view subject) const {
  if (!regex_) {
    return false;
  }
  subject = cut_at_nul(subject);
  if (subject.size() > static_cast<std::size_t>(INT_MAX)) {
    // Beyond what a regoff_t can bound: search a terminated copy instead.
    const std::string copy(subject);
    return regexec(&regex_->compiled, copy.c_str(), 0, nullptr, 0) == 0;
  }
  // REG_STARTEND bounds the search by length, so the subject needs no NUL
  // after it and can be any part of a longer buffer.
  regmatch_t bounds[1];
  bounds[0].rm_so = 0;
  bounds[0].rm_eo = static_cast<regoff_t>(subject.size());
  return regexec(&regex_->compiled, subject.data(), 1, bounds, REG_STARTEND) == 0;
}

bool CompiledPattern::matches(std::string_view subject) const {
  if (!regex_) {
    return false;
  }
  subject = cut_at_nul(subject);
  const std::vector<std::string>& literals = prefilter_.literals;
  switch (prefilter_.kind) {
    case Prefilter::Kind::kNone:
      break;
    case Prefilter::Kind::kRequired:
      if (std::none_of(literals.begin(), literals.end(),
                       [&](const std::string& l) { return contains(subject, l); })) {
        return false;
      }
      break;
    case Prefilter::Kind::kExact: {
      // With REG_NEWLINE an anchor also matches next to a newline inside
      // the subject; such subjects (never a request line) go to the search.
      const bool anchored = prefilter_.at_start || prefilter_.at_end;
      if (anchored && subject.find('\n') != std::string_view::npos) {
        break;
      }
      return std::any_of(literals.begin(), literals.end(), [&](const std::string& l) {
        if (prefilter_.at_start && prefilter_.at_end) {
          return subject == l;
        }
        if (prefilter_.at_start) {
          return subject.starts_with(l);
        }
        if (prefilter_.at_end) {
          return subject.ends_with(l);
        }
        return contains(subject, l);
      });
    }
  }
  return search(subject);
}
