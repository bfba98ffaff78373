#include "report/access_log.h"

#include <cstddef>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits off the next field of `rest` (leading blanks skipped); empty at the
// end of the record.
std::string_view next_field(std::string_view* rest) {
  std::size_t start = 0;
  while (start < rest->size() && is_blank((*rest)[start])) {
    ++start;
  }
  std::size_t end = start;
  while (end < rest->size() && !is_blank((*rest)[end])) {
    ++end;
  }
  const std::string_view field = rest->substr(start, end - start);
  rest->remove_prefix(end);
  return field;
}

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// "1700000000.123" or "1700000000".
bool is_time(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return all_digits(text);
  }
  return all_digits(text.substr(0, dot)) && all_digits(text.substr(dot + 1));
}

// Elapsed milliseconds; a clock step back can make Squid log a negative one.
bool is_elapsed(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    text.remove_prefix(1);
  }
  return all_digits(text);
}

// A size: up to 18 digits, so that it stays below 2^63 and sums of many of
// them stay far from overflowing.
bool parse_size(std::string_view text, std::uint64_t* value) {
  if (!all_digits(text) || text.size() > 18) {
    return false;
  }
  std::uint64_t v = 0;
  for (char c : text) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool parse_access_record(std::string_view record, AccessRecord* out) {
  std::string_view rest = record;
  const std::string_view time = next_field(&rest);
  const std::string_view elapsed = next_field(&rest);
  const std::string_view client = next_field(&rest);
  const std::string_view code_status = next_field(&rest);
  const std::string_view bytes = next_field(&rest);
  const std::string_view method = next_field(&rest);
  const std::string_view url = next_field(&rest);
  const std::string_view user = next_field(&rest);
  const std::string_view hierarchy = next_field(&rest);
  const std::string_view type = next_field(&rest);
  if (type.empty()) {  // fewer than ten fields (and so the other nine are set)
    return false;
  }
  (void)client;
  (void)user;
  (void)hierarchy;
  if (!is_time(time) || !is_elapsed(elapsed)) {
    return false;
  }
  const std::size_t slash = code_status.rfind('/');
  if (slash == std::string_view::npos || code_status.size() - slash - 1 != 3 ||
      !all_digits(code_status.substr(slash + 1))) {
    return false;
  }
  std::uint64_t size = 0;
  if (!parse_size(bytes, &size)) {
    return false;
  }
  out->code = code_status.substr(0, slash);
  const char* s = code_status.data() + slash + 1;
  out->status = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
  out->bytes = size;
  out->method = method;
  out->url = url;
  return true;
}

bool transfer_complete(const AccessRecord& record) {
  return record.code.find("_ABORTED") == std::string_view::npos &&
         record.code.find("_TIMEDOUT") == std::string_view::npos;
}
