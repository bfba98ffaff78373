#include "pattern/compiled_pattern.h"

#include <regex.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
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

// The character that the backslash at `pattern[at]` escapes, when the escape
// makes it a plain character; nothing for a trailing backslash. Letters,
// digits and <>`' after a backslash are GNU operators or back references;
// only escaped punctuation is a plain character.
std::optional<char> escaped_plain_character(std::string_view pattern, std::size_t at) {
  if (at + 1 >= pattern.size()) {
    return std::nullopt;
  }
  const char e = pattern[at + 1];
  if (std::isalnum(static_cast<unsigned char>(e)) || std::strchr("<>`'", e) != nullptr) {
    return std::nullopt;
  }
  return e;
}

struct Info {
  // true: the part matches exactly one of `texts` and nothing else.
  // false: every match of the part contains one of `texts`; an empty set
  // means that nothing is known.
  bool exact = false;
  std::vector<std::string> texts;
  // An inexact part's matches all begin with one of `prefixes` and end with
  // one of `suffixes`; an empty set means that nothing is known. (An exact
  // part's texts are its own prefixes and suffixes.)
  std::vector<std::string> prefixes;
  std::vector<std::string> suffixes;
  // A sequence's second best set of `texts`: also required, from another
  // place in the sequence (empty when there is none).
  std::vector<std::string> second;
};

Info nothing_known() { return Info{}; }

Info exactly(std::vector<std::string> texts) {
  Info info;
  info.exact = true;
  info.texts = std::move(texts);
  return info;
}

const std::vector<std::string>& starts_of(const Info& info) { return info.exact ? info.texts : info.prefixes; }
const std::vector<std::string>& ends_of(const Info& info) { return info.exact ? info.texts : info.suffixes; }

// A set that constrains something: not empty, and no empty member (which
// every text would satisfy).
bool constrains(const std::vector<std::string>& set) {
  return !set.empty() && std::none_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

void sort_unique(std::vector<std::string>* set) {
  std::sort(set->begin(), set->end());
  set->erase(std::unique(set->begin(), set->end()), set->end());
}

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
      // "^" then a known beginning, or a known ending then "$": a match
      // starts at the subject's start (ends at its end), so the subject
      // itself begins (ends) with one of the texts.
      if (at_start && constrains(seq.prefixes)) {
        result.starts = seq.prefixes;
      }
      if (at_end && constrains(seq.suffixes)) {
        result.ends = seq.suffixes;
      }
    }
    if (constrains(whole->texts)) {
      result.literals = whole->texts;
      result.literals_implied = whole->texts == result.starts || whole->texts == result.ends;
      // A second literal from elsewhere in the pattern, when it is long
      // enough to reject on its own: "^http://(img|content).{1,2}.catalog"
      // needs "catalog" as well as its beginning.
      const std::vector<std::string>& second = whole->second;
      if (single_branch && constrains(second) && second != result.starts && second != result.ends &&
          std::all_of(second.begin(), second.end(), [](const std::string& s) { return s.size() >= 3; })) {
        result.also = second;
      }
    }
    if (!result.literals.empty() || !result.starts.empty() || !result.ends.empty()) {
      result.kind = Prefilter::Kind::kRequired;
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
      return exactly(run);
    }
    close_run();
    Info best = nothing_known();
    std::size_t chosen = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (better_filter(candidates[i], best.texts)) {
        best.texts = candidates[i];
        chosen = i;
      }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i != chosen && better_filter(candidates[i], best.second)) {
        best.second = candidates[i];
      }
    }
    best.prefixes = edge(parts, /*from_start=*/true);
    best.suffixes = edge(parts, /*from_start=*/false);
    return best;
  }

  // What every match of a sequence begins (from_start) or ends with: the
  // exact parts at that edge multiplied together, extended by the known
  // beginnings (endings) of the first inexact part reached.
  static std::vector<std::string> edge(const std::vector<Info>& parts, bool from_start) {
    std::vector<std::string> run{""};
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const Info& part = parts[from_start ? k : parts.size() - 1 - k];
      const std::vector<std::string>& texts = from_start ? starts_of(part) : ends_of(part);
      if (texts.empty() || run.size() * texts.size() > kMaxAlternatives) {
        break;
      }
      std::vector<std::string> longer;
      for (const std::string& have : run) {
        for (const std::string& more : texts) {
          longer.push_back(from_start ? have + more : more + have);
        }
      }
      run = std::move(longer);
      if (!part.exact) {
        break;
      }
    }
    sort_unique(&run);
    return constrains(run) ? run : std::vector<std::string>{};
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
    Info result = exactly({});
    bool texts_known = true;
    bool prefixes_known = true;
    bool suffixes_known = true;
    for (const Info& b : branches) {
      if (!b.exact) {
        result.exact = false;
      }
      if (b.texts.empty()) {
        texts_known = false;
      }
      result.texts.insert(result.texts.end(), b.texts.begin(), b.texts.end());
      // A branch that can begin (end) with anything leaves the whole
      // alternation's beginning (ending) unknown.
      prefixes_known = prefixes_known && constrains(starts_of(b));
      suffixes_known = suffixes_known && constrains(ends_of(b));
      result.prefixes.insert(result.prefixes.end(), starts_of(b).begin(), starts_of(b).end());
      result.suffixes.insert(result.suffixes.end(), ends_of(b).begin(), ends_of(b).end());
    }
    sort_unique(&result.texts);
    sort_unique(&result.prefixes);
    sort_unique(&result.suffixes);
    if (!prefixes_known || result.prefixes.size() > kMaxAlternatives) {
      result.prefixes.clear();
    }
    if (!suffixes_known || result.suffixes.size() > kMaxAlternatives) {
      result.suffixes.clear();
    }
    if (!texts_known || result.texts.size() > kMaxAlternatives ||
        (!result.exact &&
         std::any_of(result.texts.begin(), result.texts.end(), [](const std::string& s) { return s.empty(); }))) {
      result.exact = false;
      result.texts.clear();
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
      case '[': {
        const std::size_t open = pos_;
        if (!skip_bracket()) {
          return std::nullopt;
        }
        return Piece{bracket_set(p_.substr(open + 1, pos_ - open - 2)), 0};
      }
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
        const std::optional<char> e = escaped_plain_character(p_, pos_);
        if (!e) {
          return std::nullopt;
        }
        pos_ += 2;
        return Piece{exactly({std::string(1, *e)}), 0};
      }
      case '*':
      case '+':
      case '?':
      case '{':
        return std::nullopt;  // an operator with nothing to repeat
      default:
        ++pos_;
        return Piece{exactly({std::string(1, c)}), 0};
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
      // One or more copies: each match still contains the part's texts,
      // begins as the part begins and ends as it ends.
      if (piece->info.exact) {
        piece->info.prefixes = piece->info.texts;
        piece->info.suffixes = piece->info.texts;
      }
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

  // The bytes a bracket expression matches, as exact one-byte texts, when its
  // list is simple: letters, digits and punctuation, and ranges within the
  // digits, the lower-case or the upper-case letters ("[ab]", "[&?]",
  // "[0-9]"), at most kMaxAlternatives of them. In the default locale a
  // range is the bytes between its ends. Anything else (negation, classes,
  // "]" or "-" as members, other bytes) is left unknown.
  static Info bracket_set(std::string_view list) {
    auto kind = [](char c) {
      return c >= '0' && c <= '9' ? 1 : c >= 'a' && c <= 'z' ? 2 : c >= 'A' && c <= 'Z' ? 3 : 0;
    };
    std::string members;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const char c = list[i];
      if (c <= ' ' || c > '~' || c == '^' || c == ']' || c == '[' || c == '-' || c == '\\') {
        return nothing_known();
      }
      if (i + 2 < list.size() && list[i + 1] == '-') {
        const char high = list[i + 2];
        if (kind(c) == 0 || kind(c) != kind(high) || c > high) {
          return nothing_known();
        }
        for (char m = c; m <= high; ++m) {
          members += m;
        }
        i += 2;
      } else {
        members += c;
      }
    }
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    if (members.empty() || members.size() > kMaxAlternatives) {
      return nothing_known();
    }
    Info set = exactly({});
    for (const char m : members) {
      set.texts.emplace_back(1, m);
    }
    return set;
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

bool contains_one(std::string_view text, const std::vector<LiteralFinder>& finders) {
  for (const LiteralFinder& finder : finders) {
    if (finder.found_in(text)) {
      return true;
    }
  }
  return false;
}

// How common a byte is in request URLs, roughly (higher: more common). Only
// the order matters, and only for speed.
int url_frequency(unsigned char c) {
  static constexpr std::string_view kByFrequency = "/.etaoinsrcphlmd0u1w2=g3b&5f4-6y789v_k%x?:jqzAESTCIRNO";
  const std::size_t at = kByFrequency.find(static_cast<char>(c));
  return at == std::string_view::npos ? 0 : static_cast<int>(kByFrequency.size() - at);
}

// (Plain loops: std::any_of with a capturing lambda was not inlined, and
// its copy of `text` cost a stalled load on every call.)
[[gnu::always_inline]] inline bool starts_with_one(std::string_view text, const std::vector<std::string>& literals) {
  for (const std::string& l : literals) {
    if (text.size() >= l.size() && same_bytes(text.data(), l.data(), l.size())) {
      return true;
    }
  }
  return false;
}

[[gnu::always_inline]] inline bool ends_with_one(std::string_view text, const std::vector<std::string>& literals) {
  for (const std::string& l : literals) {
    if (text.size() >= l.size() && same_bytes(text.data() + text.size() - l.size(), l.data(), l.size())) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Matching without the regex library, for subjects of one line.
//
// glibc's regexec costs a few thousand instructions per call (state set-up
// and allocations) even when the answer is quick. For a subject that holds
// neither a NUL byte nor a newline, patterns of a plain shape are decided
// here instead: byte sets (a character, an escaped punctuation character,
// ".", a bracket set of the simple kind) with an optional quantifier, groups
// with alternatives (unquantified), and "^" and "$". On such a subject "."
// matches any byte, "^" only at its start and "$" only at its end, which is
// what the library does with REG_NEWLINE in the default locale. Only whether
// a match exists is asked, so the search is a backtracking over (instruction,
// position) pairs in which each pair is visited once: at most the program
// length times the subject length of states. Anything else (back references,
// GNU escapes, quantified groups, long subjects) goes to the library.
// ---------------------------------------------------------------------------

// Subjects longer than this are left to the library.
constexpr std::size_t kLineMatcherMaxSubject = 2048;
// Work beyond this many states also goes to the library.
constexpr std::size_t kLineMatcherMaxStack = 1 << 16;
constexpr std::uint16_t kUnbounded = 0xffff;

using ByteSet = std::bitset<256>;

// True when the `n` bytes at `a` and at `b` are equal where `mask` has
// 0xff (`mask` holds only 0xff and 0), word by word.
[[gnu::always_inline]] inline bool same_masked_bytes(const char* a, const char* b, const char* mask, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y, m;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    std::memcpy(&m, mask + i, 8);
    if (((x ^ y) & m) != 0) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (((a[i] ^ b[i]) & mask[i]) != 0) {
      return false;
    }
  }
  return true;
}

class LineMatcher {
 public:
  // Returns the matcher of `pattern`, or nothing when its shape is not one
  // this matcher takes.
  static std::optional<LineMatcher> compile(std::string_view pattern) {
    Parser parser(pattern);
    std::optional<Node> tree = parser.alternation();
    if (!tree || !parser.done()) {
      return std::nullopt;
    }
    LineMatcher m;
    m.emit(*tree);
    m.program_.push_back(Inst{Op::kMatch, 0, 0, 0, 0, {}, {}});
    if (m.program_.size() > 256) {
      return std::nullopt;
    }
    m.anchored_ = m.program_[0].op == Op::kBegin;
    // ".*" takes every byte of a line (none is a NUL or a newline).
    for (Inst& inst : m.program_) {
      inst.any_byte = inst.op == Op::kLoop && (inst.set & any_in_line()) == any_in_line();
      m.has_any_byte_ = m.has_any_byte_ || inst.any_byte;
    }
    m.first_ = m.first_bytes();
    if (m.first_ && m.first_->count() == 1) {
      for (int b = 0; b < 256; ++b) {
        if ((*m.first_)[static_cast<std::size_t>(b)]) {
          m.only_first_ = b;
        }
      }
    }
    return m;
  }

  // true or false: whether the pattern matches somewhere in `line`; nothing
  // when the library must decide. REQUIRES: `line` holds no NUL and no newline.
  std::optional<bool> matches(std::string_view line) const {
    const std::size_t n = line.size();
    if (n > kLineMatcherMaxSubject) {
      return std::nullopt;
    }
    const std::size_t states = program_.size() * (n + 1);
    thread_local std::vector<std::uint64_t> visited_store;
    thread_local std::vector<State> stack_store;
    thread_local std::vector<std::size_t> covered_store;  // per instruction, see kLoop
    visited_store.assign((states + 63) / 64, 0);
    std::uint64_t* const visited = visited_store.data();
    Pending stack(stack_store);
    if (has_any_byte_) {
      covered_store.assign(program_.size(), n + 1);
    }
    std::size_t* const covered_from = covered_store.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    // Unanchored: a match may start anywhere, though only at a byte that
    // can begin one when that is known (an anchored program fails at once
    // after position 0). A state that failed from one start fails from
    // every other, so the visited states are shared by all starts.
    for (std::size_t start = 0;; ++start) {
      if (!anchored_ && first_) {
        if (only_first_ >= 0) {
          const void* at = start < n ? std::memchr(line.data() + start, only_first_, n - start) : nullptr;
          if (at == nullptr) {
            return false;
          }
          start = static_cast<std::size_t>(static_cast<const char*>(at) - line.data());
        } else {
          while (start < n && !(*first_)[bytes[start]]) {
            ++start;
          }
          if (start == n) {
            return false;  // every match takes at least one byte
          }
        }
      }
      stack.push(0, start);
      while (!stack.empty()) {
        const auto [pc, pos] = stack.pop();
        const std::size_t state = pc * (n + 1) + pos;
        std::uint64_t& word = visited[state / 64];
        const std::uint64_t bit = std::uint64_t{1} << (state % 64);
        if (word & bit) {
          continue;
        }
        word |= bit;
        const Inst& inst = program_[pc];
        switch (inst.op) {
          case Op::kMatch:
            return true;
          case Op::kBegin:
            if (pos == 0) {
              stack.push(pc + 1, pos);
            }
            break;
          case Op::kEnd:
            if (pos == n) {
              stack.push(pc + 1, pos);
            }
            break;
          case Op::kJump:
            stack.push(inst.x, pos);
            break;
          case Op::kSplit:
            stack.push(inst.y, pos);
            stack.push(inst.x, pos);
            break;
          case Op::kLiteral:
            if (n - pos >= inst.literal.size() && inst.literal_at(reinterpret_cast<const char*>(bytes) + pos)) {
              stack.push(pc + 1, pos + inst.literal.size());
            }
            break;
          case Op::kLoop:
            if (inst.any_byte) {
              // ".*": the loop can stop at any place from here to the end
              // of the line; it goes on only from the places where the next
              // instruction can. Places from covered_from[pc] on were
              // already taken from an earlier entry into this loop.
              const Inst& next = program_[pc + 1];
              const std::size_t end = std::min(covered_from[pc], n + 1);
              covered_from[pc] = std::min<std::size_t>(covered_from[pc], pos);
              switch (next.op) {
                case Op::kMatch:
                  return true;
                case Op::kEnd:
                  if (end == n + 1) {
                    stack.push(pc + 1, n);
                  }
                  break;
                case Op::kLiteral: {
                  // Where its bytes up to the first "." occur.
                  const std::string_view fixed = std::string_view(next.literal).substr(0, next.fixed);
                  for (std::size_t at = line.find(fixed, pos); at < end; at = line.find(fixed, at + 1)) {
                    stack.push(pc + 1, at);
                  }
                  break;
                }
                default: {
                  // A set that must take a byte goes on only where the byte
                  // is in it; anything else from every place.
                  const bool takes_a_byte = next.op == Op::kSet && next.min > 0;
                  for (std::size_t at = pos; at < end; ++at) {
                    if (!takes_a_byte || (at < n && next.set[bytes[at]])) {
                      stack.push(pc + 1, at);
                    }
                  }
                  break;
                }
              }
              break;
            }
            stack.push(pc + 1, pos);
            if (pos < n && inst.set[bytes[pos]]) {
              stack.push(pc, pos + 1);
            }
            break;
          case Op::kSet: {
            std::size_t run = 0;
            while (run < inst.max && pos + run < n && inst.set[bytes[pos + run]]) {
              ++run;
            }
            // The shortest repetition is tried first (pushed last).
            for (std::size_t k = run + 1; k-- > inst.min;) {
              stack.push(pc + 1, pos + k);
            }
            break;
          }
        }
        if (stack.overflowed()) {
          return std::nullopt;
        }
      }
      if (anchored_ || start == n) {
        return false;
      }
    }
  }

 private:
  enum class Op : std::uint8_t { kLiteral, kSet, kLoop, kSplit, kJump, kBegin, kEnd, kMatch };

  // A state of the search: an instruction and a place in the line.
  struct State {
    std::uint32_t pc;
    std::uint32_t pos;
  };

  // The states still to try, on a buffer kept from call to call; the top is
  // a local, so that pushes and pops stay in registers.
  class Pending {
   public:
    explicit Pending(std::vector<State>& store) : store_(store) {
      if (store_.size() < 64) {
        store_.resize(64);
      }
      data_ = store_.data();
      capacity_ = store_.size();
    }
    bool empty() const { return top_ == 0; }
    [[gnu::always_inline]] State pop() { return data_[--top_]; }
    [[gnu::always_inline]] void push(std::size_t pc, std::size_t pos) {
      if (top_ == capacity_) {
        grow();
      }
      data_[top_++] = State{static_cast<std::uint32_t>(pc), static_cast<std::uint32_t>(pos)};
    }
    bool overflowed() const { return top_ > kLineMatcherMaxStack; }

   private:
    [[gnu::noinline]] void grow() {
      store_.resize(2 * capacity_);
      data_ = store_.data();
      capacity_ = store_.size();
    }
    std::vector<State>& store_;
    State* data_;
    std::size_t capacity_;
    std::size_t top_ = 0;
  };

  // What "." takes: every byte but a newline and a NUL, so every byte of a
  // line.
  static ByteSet any_in_line() {
    ByteSet set;
    set.set();
    set.reset('\n');
    set.reset(0);
    return set;
  }
  struct Inst {
    Op op;
    std::uint16_t min;  // kSet: repetitions
    std::uint16_t max;
    std::uint32_t x;    // kSplit, kJump: targets
    std::uint32_t y;
    ByteSet set;
    std::string literal;  // kLiteral: these bytes, in order
    // kLiteral with a "." inside: 0xff for each byte compared, 0 for a "."
    // (which takes any byte of a line); empty when every byte is compared.
    std::string mask = {};
    std::size_t fixed = 0;  // kLiteral: the bytes before its first "."

    // True when the literal.size() bytes at `at` are the literal.
    bool literal_at(const char* at) const {
      return mask.empty() ? same_bytes(at, literal.data(), literal.size())
                          : same_masked_bytes(at, literal.data(), mask.data(), literal.size());
    }
    bool any_byte = false;  // kLoop: ".*", which takes every byte of a line
  };
  struct Node {
    enum class Kind { kSet, kConcat, kAlternation, kBegin, kEnd } kind;
    ByteSet set;
    std::uint16_t min = 1;
    std::uint16_t max = 1;
    std::vector<Node> children;
    int byte = -1;  // kSet of one byte: that byte
  };

  class Parser {
   public:
    explicit Parser(std::string_view p) : p_(p) {}
    bool done() const { return pos_ == p_.size(); }

    std::optional<Node> alternation() {
      Node alt{Node::Kind::kAlternation, {}, 1, 1, {}, -1};
      for (;;) {
        std::optional<Node> branch = concatenation();
        if (!branch) {
          return std::nullopt;
        }
        alt.children.push_back(std::move(*branch));
        if (pos_ < p_.size() && p_[pos_] == '|') {
          ++pos_;
          continue;
        }
        break;
      }
      if (alt.children.size() == 1) {
        return std::move(alt.children[0]);
      }
      return alt;
    }

   private:
    std::optional<Node> concatenation() {
      Node cat{Node::Kind::kConcat, {}, 1, 1, {}, -1};
      while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
        std::optional<Node> piece = atom();
        if (!piece) {
          return std::nullopt;
        }
        cat.children.push_back(std::move(*piece));
      }
      return cat;
    }

    std::optional<Node> atom() {
      const char c = p_[pos_];
      Node node{Node::Kind::kSet, {}, 1, 1, {}, -1};
      switch (c) {
        case '(': {
          ++pos_;
          std::optional<Node> inner = alternation();
          if (!inner || pos_ >= p_.size() || p_[pos_] != ')') {
            return std::nullopt;
          }
          ++pos_;
          if (quantifier_follows()) {
            return std::nullopt;  // quantified groups go to the library
          }
          return inner;
        }
        case '^':
        case '$':
          ++pos_;
          if (quantifier_follows()) {
            return std::nullopt;
          }
          node.kind = c == '^' ? Node::Kind::kBegin : Node::Kind::kEnd;
          return node;
        case '.':
          ++pos_;
          node.set = any_in_line();
          break;
        case '[': {
          const std::size_t close = p_.find(']', pos_ + 1);
          if (close == std::string_view::npos || close == pos_ + 1) {
            return std::nullopt;
          }
          std::optional<ByteSet> set = simple_bracket(p_.substr(pos_ + 1, close - pos_ - 1));
          if (!set) {
            return std::nullopt;
          }
          node.set = *set;
          pos_ = close + 1;
          break;
        }
        case '\\': {
          const std::optional<char> e = escaped_plain_character(p_, pos_);
          if (!e) {
            return std::nullopt;
          }
          node.set.set(static_cast<unsigned char>(*e));
          node.byte = static_cast<unsigned char>(*e);
          pos_ += 2;
          break;
        }
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
        case ']':
          return std::nullopt;
        default:
          if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') {
            return std::nullopt;
          }
          node.set.set(static_cast<unsigned char>(c));
          node.byte = static_cast<unsigned char>(c);
          ++pos_;
          break;
      }
      if (!quantifier(&node) || quantifier_follows()) {
        return std::nullopt;
      }
      return node;
    }

    bool quantifier_follows() const {
      return pos_ < p_.size() && std::strchr("*+?{", p_[pos_]) != nullptr;
    }

    // One optional quantifier after a byte set.
    bool quantifier(Node* node) {
      if (pos_ >= p_.size()) {
        return true;
      }
      switch (p_[pos_]) {
        case '*':
          node->min = 0;
          node->max = kUnbounded;
          ++pos_;
          return true;
        case '+':
          node->max = kUnbounded;
          ++pos_;
          return true;
        case '?':
          node->min = 0;
          ++pos_;
          return true;
        case '{':
          break;
        default:
          return true;
      }
      ++pos_;
      std::size_t low = 0;
      std::size_t high = 0;
      if (!number(&low)) {
        return false;
      }
      high = low;
      if (pos_ < p_.size() && p_[pos_] == ',') {
        ++pos_;
        if (!number(&high)) {
          high = kUnbounded;
        }
      }
      if (pos_ >= p_.size() || p_[pos_] != '}' || high < low || low > 255 || (high > 255 && high != kUnbounded)) {
        return false;
      }
      ++pos_;
      node->min = static_cast<std::uint16_t>(low);
      node->max = static_cast<std::uint16_t>(high);
      return true;
    }

    bool number(std::size_t* out) {
      const std::size_t start = pos_;
      std::size_t value = 0;
      while (pos_ < p_.size() && p_[pos_] >= '0' && p_[pos_] <= '9' && pos_ - start < 4) {
        value = value * 10 + static_cast<std::size_t>(p_[pos_] - '0');
        ++pos_;
      }
      *out = value;
      return pos_ > start && !(pos_ < p_.size() && p_[pos_] >= '0' && p_[pos_] <= '9');
    }

    // The same simple bracket lists as the prefilter takes: letters, digits
    // and punctuation, ranges within digits or one case of letters.
    static std::optional<ByteSet> simple_bracket(std::string_view list) {
      auto kind = [](char c) {
        return c >= '0' && c <= '9' ? 1 : c >= 'a' && c <= 'z' ? 2 : c >= 'A' && c <= 'Z' ? 3 : 0;
      };
      ByteSet set;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c <= ' ' || c > '~' || c == '^' || c == ']' || c == '[' || c == '-' || c == '\\') {
          return std::nullopt;
        }
        if (i + 2 < list.size() && list[i + 1] == '-') {
          const char high = list[i + 2];
          if (kind(c) == 0 || kind(c) != kind(high) || c > high) {
            return std::nullopt;
          }
          for (char m = c; m <= high; ++m) {
            set.set(static_cast<unsigned char>(m));
          }
          i += 2;
        } else {
          set.set(static_cast<unsigned char>(c));
        }
      }
      return set;
    }

    std::string_view p_;
    std::size_t pos_ = 0;
  };

  void emit(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kSet:
        if (node.min > 0 || node.max != kUnbounded) {
          const std::uint16_t max = node.max == kUnbounded ? node.min : node.max;
          program_.push_back(Inst{Op::kSet, node.min, max, 0, 0, node.set, {}});
        }
        if (node.max == kUnbounded) {
          // Any number more: a loop, so that each position is one state.
          program_.push_back(Inst{Op::kLoop, 0, 0, 0, 0, node.set, {}});
        }
        break;
      case Node::Kind::kBegin:
        program_.push_back(Inst{Op::kBegin, 0, 0, 0, 0, {}, {}});
        break;
      case Node::Kind::kEnd:
        program_.push_back(Inst{Op::kEnd, 0, 0, 0, 0, {}, {}});
        break;
      case Node::Kind::kConcat: {
        // Runs of single bytes become one literal, compared at once. A "."
        // after the run's first byte joins it as a byte not compared: on a
        // line it takes any byte ("http://t.\.gstatic" is one compare).
        std::string run;
        std::string mask;
        auto flush = [&] {
          if (!run.empty()) {
            Inst inst{Op::kLiteral, 0, 0, 0, 0, {}, run};
            inst.fixed = std::min(mask.find('\0'), run.size());
            if (inst.fixed < run.size()) {
              inst.mask = mask;
            }
            program_.push_back(std::move(inst));
            run.clear();
            mask.clear();
          }
        };
        for (const Node& child : node.children) {
          if (child.kind == Node::Kind::kSet && child.min == 1 && child.max == 1 && child.byte >= 0) {
            run += static_cast<char>(child.byte);
            mask += '\xff';
            continue;
          }
          if (child.kind == Node::Kind::kSet && child.min == 1 && child.max == 1 && child.set == any_in_line() &&
              !run.empty()) {
            run += '\0';
            mask += '\0';
            continue;
          }
          flush();
          emit(child);
        }
        flush();
        break;
      }
      case Node::Kind::kAlternation: {
        // split(a, next) a... jump(end) next: split(b, next') b... jump(end) ... last
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          const bool last = i + 1 == node.children.size();
          std::size_t split = 0;
          if (!last) {
            split = program_.size();
            program_.push_back(Inst{Op::kSplit, 0, 0, static_cast<std::uint32_t>(split + 1), 0, {}, {}});
          }
          emit(node.children[i]);
          if (!last) {
            jumps.push_back(program_.size());
            program_.push_back(Inst{Op::kJump, 0, 0, 0, 0, {}, {}});
            program_[split].y = static_cast<std::uint32_t>(program_.size());
          }
        }
        for (const std::size_t j : jumps) {
          program_[j].x = static_cast<std::uint32_t>(program_.size());
        }
        break;
      }
    }
  }

  // The bytes that can begin a match, when every match begins with a byte:
  // nothing when a match can be empty or pass an anchor first. A set with
  // more bytes than needed only costs time.
  std::optional<ByteSet> first_bytes() const {
    ByteSet first;
    std::vector<bool> seen(program_.size());
    std::vector<std::uint32_t> todo{0};
    while (!todo.empty()) {
      const std::uint32_t pc = todo.back();
      todo.pop_back();
      if (seen[pc]) {
        continue;
      }
      seen[pc] = true;
      const Inst& inst = program_[pc];
      switch (inst.op) {
        case Op::kLiteral:
          first.set(static_cast<unsigned char>(inst.literal[0]));
          break;
        case Op::kSet:
          first |= inst.set;
          if (inst.min == 0) {
            todo.push_back(pc + 1);
          }
          break;
        case Op::kLoop:
          first |= inst.set;
          todo.push_back(pc + 1);
          break;
        case Op::kSplit:
          todo.push_back(inst.x);
          todo.push_back(inst.y);
          break;
        case Op::kJump:
          todo.push_back(inst.x);
          break;
        case Op::kBegin:
        case Op::kEnd:
        case Op::kMatch:
          return std::nullopt;
      }
    }
    return first;
  }

  std::vector<Inst> program_;
  bool anchored_ = false;         // the program begins with "^"
  bool has_any_byte_ = false;     // some kLoop is ".*"
  std::optional<ByteSet> first_;  // see first_bytes()
  int only_first_ = -1;           // the one byte of first_, when it has one
};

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

[[gnu::hot]] bool is_plain_line(std::string_view text) {
#if defined(__SSE2__)
  // One pass for both bytes, sixteen at a time; the last block overlaps
  // the one before it.
  if (text.size() >= 16) {
    const char* const s = text.data();
    const std::size_t last = text.size() - 16;
    const __m128i nul = _mm_setzero_si128();
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t at = 0;; at += 16) {
      if (at > last) {
        at = last;
      }
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, nul), _mm_cmpeq_epi8(block, newline))) != 0) {
        return false;
      }
      if (at == last) {
        return true;
      }
    }
  }
#endif
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\0' || c == '\n'; });
}

struct CompiledPattern::Regex {
  regex_t compiled;
  std::optional<LineMatcher> line_matcher;  // for subjects of one line, when the pattern's shape allows
};

CompiledPattern::CompiledPattern(std::string_view pattern) : pattern_(pattern) {
  // The pattern is a C string to regcomp, as it is to regexMatch.
  const std::string_view effective = cut_at_nul(pattern_);
  auto regex = std::make_unique<Regex>();
  // REG_NOSUB: only whether a match exists is asked, which lets the search
  // stop at the first match instead of looking for the longest.
  if (regcomp(&regex->compiled, std::string(effective).c_str(),
              REG_EXTENDED | REG_NEWLINE | REG_NOSUB) == 0) {
    regex->line_matcher = LineMatcher::compile(effective);
    regex_ = std::move(regex);
    prefilter_ = derive_prefilter(effective);
    for (const std::string& literal : prefilter_.literals) {
      finders_.emplace_back(literal);
    }
    for (const std::string& literal : prefilter_.also) {
      also_finders_.emplace_back(literal);
    }
    only_contains_ = prefilter_.kind == Prefilter::Kind::kExact && !prefilter_.anchored() &&
                     prefilter_.literals.size() == 1;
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
    finders_ = std::move(other.finders_);
    also_finders_ = std::move(other.also_finders_);
    regex_ = std::move(other.regex_);
    only_contains_ = other.only_contains_;
  }
  return *this;
}

LiteralFinder::LiteralFinder(std::string_view literal) : literal_(literal) {
  auto rarer = [&](std::size_t i, std::size_t j) {
    return url_frequency(static_cast<unsigned char>(literal_[i])) <
           url_frequency(static_cast<unsigned char>(literal_[j]));
  };
  for (std::size_t i = 1; i < literal_.size(); ++i) {
    if (rarer(i, rare_)) {
      rare_ = i;
    }
  }
  // The second byte: the rarest of the others, a different byte if there
  // is one (a pair of equal bytes filters less).
  second_ = rare_;
  for (std::size_t i = 0; i < literal_.size(); ++i) {
    if (i == rare_) {
      continue;
    }
    const bool differs = literal_[i] != literal_[rare_];
    const bool second_differs = second_ != rare_ && literal_[second_] != literal_[rare_];
    if (second_ == rare_ || (differs && !second_differs) ||
        (differs == second_differs && rarer(i, second_))) {
      second_ = i;
    }
  }
}


AnyLiteralFinder::AnyLiteralFinder(const std::vector<std::string>& literals) {
  in_blocks_ = true;
  for (const std::string& literal : literals) {
    each_.emplace_back(literal);  // an empty one is found in every text
    if (literal.size() < 2) {
      in_blocks_ = false;
      continue;
    }
    // The rarest pair of adjacent bytes; of equally rare ones, a pair that
    // another literal already uses.
    auto score = [&](std::size_t i) {
      return url_frequency(static_cast<unsigned char>(literal[i])) +
             url_frequency(static_cast<unsigned char>(literal[i + 1]));
    };
    auto pair_of = [&](std::size_t i) {
      for (std::size_t k = 0; k < pair_count_; ++k) {
        if (first_block_[k][0] == literal[i] && second_block_[k][0] == literal[i + 1]) {
          return k;
        }
      }
      return pair_count_;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
      if (score(i) < score(best) || (score(i) == score(best) && pair_of(i) < pair_of(best))) {
        best = i;
      }
    }
    std::size_t k = pair_of(best);
    if (k == kMaxPairs) {
      in_blocks_ = false;
      continue;
    }
    if (k == pair_count_) {
      std::memset(first_block_[k], literal[best], 16);
      std::memset(second_block_[k], literal[best + 1], 16);
      ++pair_count_;
    }
    of_pair_[k].push_back(Candidate{literal, best, std::uint64_t{1} << ((each_.size() - 1) % 64)});
  }
  in_blocks_ = in_blocks_ && pair_count_ > 0 && literals.size() <= 64;
  for (std::size_t k = pair_count_; k < kMaxPairs; ++k) {
    std::memset(first_block_[k], first_block_[0][0], 16);
    std::memset(second_block_[k], second_block_[0][0], 16);
  }
}

#if defined(__SSE2__)
template <std::size_t kPairs, bool kEvery>
std::uint64_t AnyLiteralFinder::scan_blocks(std::string_view text) const {
  // Fewer pairs than kPairs repeat the first: a fixed count unrolls.
  const auto* const first = reinterpret_cast<const __m128i*>(first_block_);
  const auto* const second = reinterpret_cast<const __m128i*>(second_block_);
  const char* const s = text.data();
  // The literals around the pair found at `at`.
  auto literals_at = [&](std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < pair_count_; ++k) {
      if (s[at] != first_block_[k][0] || s[at + 1] != second_block_[k][0]) {
        continue;
      }
      for (const Candidate& c : of_pair_[k]) {
        const std::size_t n = c.literal.size();
        if (at >= c.at && at - c.at + n <= text.size() && same_bytes(s + at - c.at, c.literal.data(), n)) {
          bits |= c.bit;
          if (!kEvery) {
            return bits;
          }
        }
      }
    }
    return bits;
  };
  // A block tests the pairs at sixteen places and reads one byte beyond;
  // the final block overlaps the one before so that no load goes past the
  // text.
  const std::size_t last = text.size() - 17;
  std::uint64_t found = 0;
  std::size_t place = 0;
  for (;;) {
    if (place > last) {
      place = last;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + place + 1));
    __m128i any = _mm_and_si128(_mm_cmpeq_epi8(a, first[0]), _mm_cmpeq_epi8(b, second[0]));
#pragma GCC unroll 8
    for (std::size_t k = 1; k < kPairs; ++k) {
      any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, first[k]), _mm_cmpeq_epi8(b, second[k])));
    }
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(any));
    while (hits != 0) {
      found |= literals_at(place + static_cast<std::size_t>(std::countr_zero(hits)));
      if (!kEvery && found != 0) {
        return found;
      }
      hits &= hits - 1;
    }
    if (place == last) {
      return found;
    }
    place += 16;
  }
}
#endif

template <bool kEvery>
std::uint64_t AnyLiteralFinder::scan(std::string_view text) const {
#if defined(__SSE2__)
  if (in_blocks_ && text.size() >= 17) {
    if (pair_count_ <= 2) {
      return scan_blocks<2, kEvery>(text);
    }
    return pair_count_ <= 4 ? scan_blocks<4, kEvery>(text) : scan_blocks<kMaxPairs, kEvery>(text);
  }
#endif
  // One literal at a time.
  std::uint64_t found = 0;
  for (std::size_t i = 0; i < each_.size() && i < 64; ++i) {
    if (each_[i].found_in(text)) {
      found |= std::uint64_t{1} << i;
      if (!kEvery) {
        return found;
      }
    }
  }
  if (!kEvery && found == 0 && each_.size() > 64) {
    return found_in_each(text) ? 1 : 0;
  }
  return found;
}

[[gnu::hot]] bool AnyLiteralFinder::found_in(std::string_view text) const { return scan<false>(text) != 0; }

[[gnu::hot]] std::uint64_t AnyLiteralFinder::found_mask(std::string_view text) const { return scan<true>(text); }

bool CompiledPattern::search(std::string_view subject) const {
  if (!regex_) {
    return false;
  }
  return run_regex(cut_at_nul(subject));
}

bool CompiledPattern::run_regex(std::string_view subject) const {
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
  // With REG_NEWLINE an anchor also matches next to a newline inside the
  // subject and "." does not match one; the anchored checks and the line
  // matcher hold only for a subject of one line.
  const bool one_line = std::memchr(subject.data(), '\n', subject.size()) == nullptr;
  return decide(subject, one_line);
}

bool CompiledPattern::decide(std::string_view subject, bool one_line) const {
  const Prefilter& p = prefilter_;
  switch (p.kind) {
    case Prefilter::Kind::kNone:
      break;
    case Prefilter::Kind::kRequired:
      // The cheapest test first: a compare at a fixed place, then a scan.
      if (one_line) {
        if (!p.ends.empty() && !ends_with_one(subject, p.ends)) {
          return false;
        }
        if (!p.starts.empty() && !starts_with_one(subject, p.starts)) {
          return false;
        }
      }
      if (!p.literals.empty() && !(one_line && p.literals_implied) && !contains_one(subject, finders_)) {
        return false;
      }
      if (!p.also.empty() && !contains_one(subject, also_finders_)) {
        return false;
      }
      break;
    case Prefilter::Kind::kExact:
      if (!one_line && p.anchored()) {
        break;  // the search decides
      }
      if (p.at_start && p.at_end) {
        return std::find(p.literals.begin(), p.literals.end(), subject) != p.literals.end();
      }
      if (p.at_start) {
        return starts_with_one(subject, p.literals);
      }
      if (p.at_end) {
        return ends_with_one(subject, p.literals);
      }
      return contains_one(subject, finders_);
  }
  if (one_line && regex_->line_matcher) {
    if (const std::optional<bool> answer = regex_->line_matcher->matches(subject)) {
      return *answer;
    }
  }
  return run_regex(subject);
}
