// Fuzz target: vandrel-report's JSON reports, read, merged and written
// (report/report_output.h), and the counting of log records behind them
// (report/tally.h).
//
// The input is split at 0xFF bytes (fuzz_support.h): the first field is a
// JSON document, the second the text of an access log. For every input:
//   - a document that reads is a report: written again and read back into
//     a tally of its own it reads, and makes the same document;
//   - its text report holds no control byte but the line ends, whatever
//     names and texts the document brought;
//   - it cannot be merged with itself (its counts would count twice), nor
//     with the report it was rewritten as;
//   - the log, counted, makes a report that reads back and is written the
//     same again; merged with itself it is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "report/log_reader.h"
#include "report/report_output.h"
#include "report/tally.h"

namespace {

std::string json_of(const Tally& tally) {
  std::string json;
  write_json_report(tally.summarize(kTopKeys, kSuspiciousShown), tally,
                    [&](std::string_view piece) { json.append(piece); });
  return json;
}

// A report read back and written again is the same report.
void check_rewrite(const Tally& tally, std::string_view input) {
  const std::string written = json_of(tally);
  Tally again;
  std::string error;
  fuzz_check(read_json_report(written, &again, &error), "a written report reads back", input);
  fuzz_check(json_of(again) == written, "a report read back is written the same", input);
  fuzz_check(!read_json_report(written, &again, &error), "a report merged twice is refused", input);
}

void check_text(const Tally& tally, std::string_view input) {
  const std::string text = format_text_report(tally.summarize(kTopKeys, kSuspiciousShown));
  for (char c : text) {
    fuzz_check(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f),
               "the text report holds no control byte but line ends", input);
  }
}

// The records of `log` as the reader would hand them out, without a file.
std::vector<LogRecord> records_of(std::string_view log) {
  std::vector<LogRecord> records;
  std::uint64_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= log.size(); ++i) {
    if (i < log.size() && log[i] != '\n' && log[i] != '\0') {
      continue;
    }
    if (i > start) {
      records.push_back(
          LogRecord{log.substr(start, i - start), line, i < log.size() && log[i] == '\0', false});
    }
    if (i < log.size() && log[i] == '\n') {
      ++line;
    }
    start = i + 1;
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> fields = split_fields(data, size, 2);

  Tally read;
  std::string error;
  if (read_json_report(fields[0], &read, &error)) {
    fuzz_check(read.exact(), "a report read is exact", input);
    check_rewrite(read, input);
    check_text(read, input);
    fuzz_check(!read_json_report(fields[0], &read, &error), "a self-merge is refused", input);
  } else {
    fuzz_check(!error.empty(), "a refused report says why", input);
  }

  Tally counted;
  counted.begin_input("log");
  const std::vector<LogRecord> records = records_of(fields[1]);
  counted.add_records(records.data(), records.size());
  fuzz_check(counted.exact(), "the sizes of a short log add up exactly", input);
  check_rewrite(counted, input);
  check_text(counted, input);
  return 0;
}
