// Fuzz target: the access.log record parser (report/access_log.h).
//
// The input is one record. The parser's result is compared with a plain
// model written from the format alone: fields are runs of bytes other than
// space and tab; a record has at least ten; the time is digits with an
// optional fraction, the elapsed time digits with an optional '-', the
// fourth field CODE/NNN, the size digits up to 2^53. The views the parser
// gives point into the record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "report/access_log.h"

namespace {

bool digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

struct Model {
  bool ok = false;
  std::string_view code;
  int status = 0;
  std::uint64_t bytes = 0;
  std::string_view method;
  std::string_view url;
};

Model model_of(std::string_view record) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < record.size() && fields.size() < 10) {
    while (i < record.size() && (record[i] == ' ' || record[i] == '\t')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < record.size() && record[i] != ' ' && record[i] != '\t') {
      ++i;
    }
    if (i > start) {
      fields.push_back(record.substr(start, i - start));
    }
  }
  Model m;
  if (fields.size() < 10) {
    return m;
  }
  const std::string_view time = fields[0];
  const std::size_t dot = time.find('.');
  if (dot == std::string_view::npos
          ? !digits(time)
          : !digits(time.substr(0, dot)) || !digits(time.substr(dot + 1))) {
    return m;
  }
  std::string_view elapsed = fields[1];
  if (!elapsed.empty() && elapsed[0] == '-') {
    elapsed.remove_prefix(1);
  }
  if (!digits(elapsed)) {
    return m;
  }
  const std::string_view code_status = fields[3];
  const std::size_t slash = code_status.rfind('/');
  if (slash == std::string_view::npos || !digits(code_status.substr(slash + 1)) ||
      code_status.size() - slash - 1 != 3) {
    return m;
  }
  if (!digits(fields[4]) || fields[4].size() > 16) {
    return m;
  }
  m.bytes = std::stoull(std::string(fields[4]));
  if (m.bytes > (std::uint64_t{1} << 53)) {
    return m;
  }
  m.ok = true;
  m.code = code_status.substr(0, slash);
  m.status = std::stoi(std::string(code_status.substr(slash + 1)));
  m.method = fields[5];
  m.url = fields[6];
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  AccessRecord r;
  const bool ok = parse_access_record(record, &r);
  const Model m = model_of(record);
  fuzz_check(ok == m.ok, "the parser and the model agree on a record's form", record);
  if (!ok) {
    return 0;
  }
  fuzz_check(r.code == m.code && r.status == m.status && r.bytes == m.bytes &&
                 r.method == m.method && r.url == m.url,
             "the parser and the model agree on the fields", record);
  fuzz_check(
      views_inside(r.code, record) && views_inside(r.method, record) && views_inside(r.url, record),
      "the fields point into the record", record);
  fuzz_check(r.bytes <= kMaxLoggedSize, "a size is at most 2^53", record);
  return 0;
}
