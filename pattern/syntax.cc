#include "pattern/syntax.h"

#include <regex.h>  // RE_DUP_MAX

#include <cctype>
#include <utility>

namespace {

using Node = PatternNode;

Node node_of(Node::Kind kind) {
  Node node;
  node.kind = kind;
  return node;
}

// A recursive-descent reader of the grammar
//   alternation := sequence ("|" sequence)*
//   sequence    := (atom repetition*)*
//   atom        := byte | "\" punctuation | "." | bracket | "(" alternation ")" | "^" | "$"
// which gives up (returns nothing) at the first thing outside the part of
// the syntax that syntax.h lists.
class Reader {
 public:
  explicit Reader(std::string_view pattern) : p_(pattern) {}

  std::optional<Node> read() {
    std::optional<Node> tree = alternation();
    if (!tree || !at_end()) {
      return std::nullopt;  // an unmatched ")", or a part not read
    }
    return tree;
  }

 private:
  bool at_end() const { return pos_ == p_.size(); }
  char peek() const { return p_[pos_]; }

  std::optional<Node> alternation() {
    Node alt = node_of(Node::Kind::kAlternation);
    for (;;) {
      std::optional<Node> branch = sequence();
      if (!branch) {
        return std::nullopt;
      }
      alt.children.push_back(std::move(*branch));
      if (at_end() || peek() != '|') {
        break;
      }
      ++pos_;
    }
    if (alt.children.size() == 1) {
      return std::move(alt.children[0]);
    }
    return alt;
  }

  std::optional<Node> sequence() {
    Node seq = node_of(Node::Kind::kSequence);
    while (!at_end() && peek() != '|' && peek() != ')') {
      std::optional<Node> part = atom();
      if (!part) {
        return std::nullopt;
      }
      while (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
        if (part->kind == Node::Kind::kLineStart || part->kind == Node::Kind::kLineEnd) {
          return std::nullopt;  // a repeated anchor
        }
        Node repeat = node_of(Node::Kind::kRepeat);
        if (!repetition(&repeat.min, &repeat.max)) {
          return std::nullopt;
        }
        repeat.children.push_back(std::move(*part));
        part = std::move(repeat);
      }
      seq.children.push_back(std::move(*part));
    }
    return seq;
  }

  std::optional<Node> atom() {
    const char c = peek();
    ++pos_;
    switch (c) {
      case '^':
        return node_of(Node::Kind::kLineStart);
      case '$':
        return node_of(Node::Kind::kLineEnd);
      case '.': {
        Node any = one_of({});
        any.bytes.set();
        any.bytes.reset('\n');
        return any;
      }
      case '[':
        return bracket();
      case '(': {
        std::optional<Node> inner = alternation();
        if (!inner || at_end() || peek() != ')') {
          return std::nullopt;
        }
        ++pos_;
        return inner;
      }
      case '\\': {
        // Only escaped punctuation is a plain byte: after a backslash,
        // letters and digits are GNU operators and back references, and
        // "<", ">", "`" and "'" are GNU operators too.
        if (at_end()) {
          return std::nullopt;
        }
        const char e = peek();
        ++pos_;
        if (!std::ispunct(static_cast<unsigned char>(e)) || e == '<' || e == '>' || e == '`' ||
            e == '\'') {
          return std::nullopt;
        }
        return one_of({e});
      }
      case '*':
      case '+':
      case '?':
      case '{':
        return std::nullopt;  // nothing to repeat
      default:
        return one_of({c});
    }
  }

  static Node one_of(std::initializer_list<char> bytes) {
    Node node = node_of(Node::Kind::kByte);
    for (const char b : bytes) {
      node.bytes.set(static_cast<unsigned char>(b));
    }
    return node;
  }

  // After the "[": members up to the "]" that closes the list. With
  // REG_NEWLINE a negated list does not take a newline.
  std::optional<Node> bracket() {
    Node set = one_of({});
    const bool negated = !at_end() && peek() == '^';
    if (negated) {
      ++pos_;
    }
    const std::size_t first = pos_;
    for (;;) {
      if (at_end()) {
        return std::nullopt;
      }
      const char c = peek();
      if (c == ']' && pos_ != first) {
        ++pos_;
        break;
      }
      if (c == '[' || c == '\\') {
        return std::nullopt;  // a class and its kin, or a backslash
      }
      // A "-" that neither begins nor ends the list cannot be a member, nor
      // begin a range: glibc refuses the pattern.
      if (c == '-' && pos_ != first && !(pos_ + 1 < p_.size() && p_[pos_ + 1] == ']')) {
        return std::nullopt;
      }
      const bool range = pos_ + 2 < p_.size() && p_[pos_ + 1] == '-' && p_[pos_ + 2] != ']';
      if (range) {
        const char high = p_[pos_ + 2];
        if (high == '[' || high == '\\' ||
            static_cast<unsigned char>(high) < static_cast<unsigned char>(c)) {
          return std::nullopt;
        }
        // In the C locale a range is the byte values between its ends.
        for (unsigned b = static_cast<unsigned char>(c); b <= static_cast<unsigned char>(high);
             ++b) {
          set.bytes.set(b);
        }
        pos_ += 3;
        continue;
      }
      set.bytes.set(static_cast<unsigned char>(c));
      ++pos_;
    }
    if (negated) {
      set.bytes.flip();
      set.bytes.reset('\n');
    }
    return set;
  }

  // "*", "+", "?" or an interval "{m}", "{m,}", "{m,n}" with m <= n <= RE_DUP_MAX.
  bool repetition(int* min, int* max) {
    const char c = peek();
    ++pos_;
    if (c != '{') {
      *min = c == '+' ? 1 : 0;
      *max = c == '?' ? 1 : Node::kUnbounded;
      return true;
    }
    if (!number(min)) {
      return false;
    }
    *max = *min;
    if (!at_end() && peek() == ',') {
      ++pos_;
      if (at_end() || peek() == '}') {
        *max = Node::kUnbounded;
      } else if (!number(max) || *max < *min) {
        return false;
      }
    }
    if (at_end() || peek() != '}') {
      return false;
    }
    ++pos_;
    return true;
  }

  bool number(int* out) {
    const std::size_t start = pos_;
    int value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (peek() - '0');
      if (value > RE_DUP_MAX) {
        return false;
      }
      ++pos_;
    }
    *out = value;
    return pos_ > start;
  }

  std::string_view p_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PatternNode> parse_pattern(std::string_view pattern) {
  return Reader(pattern).read();
}
