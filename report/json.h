// The little JSON that vandrel-report writes and reads back for merging.
//
// Byte strings (URLs, keys, log text) are written byte for byte, each byte
// outside printable ASCII (and '"', '\') escaped: a byte B below 0x20, 0x7F
// or above becomes \u00BB, the code point of the same number. A reader takes
// each code point below 256 back as one byte, so any byte string makes the
// round trip; a URL with UTF-8 in it reads as Latin-1 in other tools.
#ifndef REPORT_JSON_H_
#define REPORT_JSON_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"

// Appends `bytes` as a JSON string, quotes included:
//   append_json_string("a\"b\tc\xe9", out) appends  "a\"b\u0009c\u00e9"
void append_json_string(std::string_view bytes, std::string* out);

// A reader that walks a JSON text from start to end. Each read either
// succeeds or sets the first error (with its byte offset) and fails, after
// which every read fails. An object with two members of the same name is an
// error: a document means one thing.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Looks for members named twice only in objects nested at most `depth`
  // deep (the document itself is 1): for a first walk over a document that
  // a second one reads whole.
  void check_members_to_depth(int depth) { check_depth_ = depth; }

  // Objects: begin_object(), then next_member(&name) until it returns false
  // (at the closing brace, or on an error), reading or skipping each value.
  bool begin_object();
  bool next_member(std::string* name);
  // Arrays: begin_array(), then next_element() until it returns false.
  bool begin_array();
  bool next_element();

  bool read_string(std::string* value);  // code points above 255: an error
  bool read_uint(std::uint64_t* value);  // a non-negative integer below 2^64
  bool read_bool(bool* value);
  bool skip_value();
  bool at_end();  // only whitespace is left

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(std::string_view message);  // sets the error (once); returns false

 private:
  void skip_space();
  bool expect(char c);
  bool open(char bracket);                    // '{' or '['
  bool next_in(char closing);                 // '}' or ']': false at it
  bool note_member(const std::string& name);  // false when the object has it already

  // The member names of each open object, by depth: a short list, and a
  // set once an object has more members than a short list should hold. A
  // name without escapes is viewed where it stands in the text; the others
  // are kept decoded in `decoded`.
  struct Members {
    std::uint64_t bits = 0;  // of the names in `few`
    std::vector<std::string_view> few;
    absl::flat_hash_set<std::string_view> many;
    std::deque<std::string> decoded;
  };
  std::vector<Members> members_;
  std::string_view last_raw_;
  int check_depth_ = 1 << 30;  // the last string read, when it had no escape

  std::string_view text_;
  std::size_t pos_ = 0;
  bool first_ = false;  // the next member or element is the first
  int depth_ = 0;
  std::string error_;
};

#endif  // REPORT_JSON_H_
