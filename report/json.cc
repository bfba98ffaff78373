/*
 * Writes byte strings as JSON strings, and walks a JSON text once from left to right without
 * building a tree. The caller drives the walk: it opens an object or array, asks for the next
 * member or element, and reads or skips that value before asking again. pos_ marks the next unread
 * byte, depth_ counts the open brackets, and first_ tells next_in whether a comma is due. An error
 * ends the caller's loops just as a closing bracket does, so failed() has to be asked after a loop
 * to tell the two apart.
 */
#include "report/json.h"

#include <algorithm>
#include <cstdio>

namespace {

// Also bounds the recursion of skip_value, which goes one level down for each open bracket: the
// 65th is refused.
constexpr int kMaxDepth = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

void append_json_string(std::string_view bytes, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (byte < 0x20 || byte >= 0x7f) {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xf]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

bool JsonReader::fail(std::string_view message) {
  // Callers may report an error of their own after a failed read: the earlier one stays, with the
  // offset where it arose.
  if (error_.empty()) {
    char where[48];
    std::snprintf(where, sizeof where, " (at byte %zu)", pos_);
    error_.assign(message).append(where);
  }
  return false;
}

void JsonReader::skip_space() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                                 text_[pos_] == '\t')) {
    ++pos_;
  }
}

bool JsonReader::expect(char c) {
  if (failed()) {
    return false;
  }
  skip_space();
  if (pos_ >= text_.size() || text_[pos_] != c) {
    return fail(std::string("expected '") + c + "'");
  }
  ++pos_;
  return true;
}

bool JsonReader::open(char bracket) {
  if (depth_ >= kMaxDepth) {
    return fail("nested too deeply");
  }
  if (!expect(bracket)) {
    return false;
  }
  // An object takes over the slot of the one closed before it at the same depth, so the old names
  // must go, or [{"a": 1}, {"a": 2}] would count as a duplicate. Arrays raise depth_ too but use
  // no slot.
  if (bracket == '{' && depth_ < check_depth_) {
    if (members_.size() <= static_cast<std::size_t>(depth_)) {
      members_.resize(static_cast<std::size_t>(depth_) + 1);
    }
    Members& members = members_[static_cast<std::size_t>(depth_)];
    members.bits = 0;
    members.few.clear();
    members.many.clear();
    members.decoded.clear();
  }
  ++depth_;
  first_ = true;
  return true;
}

// The closing bracket is looked for before the comma, so an empty object or array ends at once. In
// [1,] the comma makes this return true, and the read that follows fails at the bracket.
bool JsonReader::next_in(char closing) {
  if (failed()) {
    return false;
  }
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == closing) {
    ++pos_;
    --depth_;
    // The container just closed was itself a value of the one around it, which now needs a comma
    // before its next.
    first_ = false;
    return false;
  }
  if (!first_ && !expect(',')) {
    return false;
  }
  first_ = false;
  return true;
}

bool JsonReader::begin_object() {
  return open('{');
}

bool JsonReader::next_member(std::string* name) {
  // note_member has to come right after read_string: it takes the name from last_raw_, which the
  // next string read replaces.
  return next_in('}') && read_string(name) && note_member(*name) && expect(':');
}

bool JsonReader::note_member(const std::string& name) {
  constexpr std::size_t kFew = 16;
  // depth_ already counts this object: the document itself has depth_ 1 and slot 0.
  if (depth_ > check_depth_) {
    return true;
  }
  Members& members = members_[static_cast<std::size_t>(depth_ - 1)];
  std::string_view seen = last_raw_;
  // A null pointer means the name held an escape, so its value stands nowhere in the text and a
  // decoded copy is kept to view. An empty name without escapes has a length of 0 but a pointer
  // into the text.
  if (seen.data() == nullptr) {
    seen = members.decoded.emplace_back(name);
  }
  bool fresh;
  if (members.few.size() < kFew) {
    // One bit per name, from its length and end bytes: the list is searched
    // only when the bit is taken already, which the few members of an
    // object seldom share.
    std::size_t mix = seen.size() * 7;
    if (!seen.empty()) {
      mix += std::size_t{static_cast<unsigned char>(seen.front())} * 3 +
             static_cast<unsigned char>(seen.back());
    }
    // For "keys": 4 * 7 + 107 * 3 + 115 = 464, and 464 & 63 = 16. A clear bit 16 proves the name
    // new; a set one may come from another name, so the list decides.
    const std::uint64_t bit = std::uint64_t{1} << (mix & 63);
    fresh = (members.bits & bit) == 0 ||
            std::find(members.few.begin(), members.few.end(), seen) == members.few.end();
    members.bits |= bit;
    if (fresh) {
      members.few.push_back(seen);
    }
  } else {
    // Reached first by the 17th name: the 16 in the list move into the set, which then answers
    // alone.
    if (members.many.empty()) {
      members.many.insert(members.few.begin(), members.few.end());
    }
    fresh = members.many.insert(seen).second;
  }
  if (!fresh) {
    std::string shown;
    append_json_string(name.substr(0, 64), &shown);
    return fail("the member " + shown + " twice in one object");
  }
  return true;
}

bool JsonReader::begin_array() {
  return open('[');
}

bool JsonReader::next_element() {
  return next_in(']');
}

bool JsonReader::read_string(std::string* value) {
  if (!expect('"')) {
    return false;
  }
  value->clear();
  last_raw_ = {};
  const std::size_t begin = pos_;
  for (;;) {
    const std::size_t start = pos_;
    // The cast keeps bytes from 0x80 up out of the control characters where char is signed; they
    // are taken as they stand.
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20) {
      ++pos_;
    }
    value->append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) {
      return fail("unterminated string");
    }
    const char c = text_[pos_++];
    if (c == '"') {
      first_ = false;
      // An escape moves pos_ on by at least two bytes, so start equals begin only when the first
      // run reached the closing quote.
      if (start == begin) {  // no escape: the text is the value
        last_raw_ = text_.substr(begin, pos_ - 1 - begin);
      }
      return true;
    }
    if (c != '\\') {
      return fail("control character in a string");
    }
    if (pos_ >= text_.size()) {
      return fail("unterminated string");
    }
    const char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        value->push_back(e);
        break;
      case 'b':
        value->push_back('\b');
        break;
      case 'f':
        value->push_back('\f');
        break;
      case 'n':
        value->push_back('\n');
        break;
      case 'r':
        value->push_back('\r');
        break;
      case 't':
        value->push_back('\t');
        break;
      case 'u': {
        int code = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = pos_ < text_.size() ? hex_value(text_[pos_]) : -1;
          if (digit < 0) {
            return fail("bad \\u escape");
          }
          code = code * 16 + digit;
          ++pos_;
        }
        if (code > 0xff) {
          return fail("a \\u escape above \\u00ff is not a byte");
        }
        value->push_back(static_cast<char>(code));
        break;
      }
      default:
        return fail("bad escape");
    }
  }
}

bool JsonReader::read_uint(std::uint64_t* value) {
  if (failed()) {
    return false;
  }
  skip_space();
  const std::size_t start = pos_;
  std::uint64_t v = 0;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // Tests v * 10 + digit > UINT64_MAX without overflowing. With v = 1844674407370955161, digit 5
    // gives a limit of the same number and passes; digit 6 lowers the limit by one and fails.
    if (v > (UINT64_MAX - digit) / 10) {
      return fail("number too large");
    }
    v = v * 10 + digit;
    ++pos_;
  }
  if (pos_ == start) {
    return fail("expected a non-negative integer");
  }
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    return fail("expected an integer");
  }
  *value = v;
  first_ = false;
  return true;
}

bool JsonReader::read_bool(bool* value) {
  if (failed()) {
    return false;
  }
  skip_space();
  if (text_.substr(pos_).starts_with("true")) {
    pos_ += 4;
    *value = true;
  } else if (text_.substr(pos_).starts_with("false")) {
    pos_ += 5;
    *value = false;
  } else {
    return fail("expected true or false");
  }
  first_ = false;
  return true;
}

// Skipped values are still checked: member names go through next_member, so duplicates within the
// checked depth are found, and strings are decoded, so a bad escape fails here too.
bool JsonReader::skip_value() {
  if (failed()) {
    return false;
  }
  skip_space();
  if (pos_ >= text_.size()) {
    return fail("expected a value");
  }
  const char c = text_[pos_];
  if (c == '{') {
    std::string name;
    if (!begin_object()) {
      return false;
    }
    while (next_member(&name)) {
      if (!skip_value()) {
        return false;
      }
    }
    return !failed();
  }
  if (c == '[') {
    if (!begin_array()) {
      return false;
    }
    while (next_element()) {
      if (!skip_value()) {
        return false;
      }
    }
    return !failed();
  }
  if (c == '"') {
    std::string ignored;
    return read_string(&ignored);
  }
  for (std::string_view word : {"true", "false", "null"}) {
    if (text_.substr(pos_).starts_with(word)) {
      pos_ += word.size();
      first_ = false;
      return true;
    }
  }
  // A number: JSON's grammar, loosely.
  const std::size_t start = pos_;
  // Takes any run of these characters whatever their order, so 1-2 passes as one number.
  while (pos_ < text_.size() &&
         (std::string_view("+-.eE").find(text_[pos_]) != std::string_view::npos ||
          (text_[pos_] >= '0' && text_[pos_] <= '9'))) {
    ++pos_;
  }
  if (pos_ == start) {
    return fail("expected a value");
  }
  first_ = false;
  return true;
}

// Does not look at error_, so ask failed() first.
bool JsonReader::at_end() {
  skip_space();
  return pos_ == text_.size();
}
