// vandrel-report as a function of its command line and file descriptors,
// so that tests run it in-process as well as through the executable.
//
//   vandrel-report [--rules FILE]... [--no-builtin] [--json] [--html FILE] LOG...
//   vandrel-report [--json] [--html FILE] --merge REPORT.json...
//
// Exit status: 0 the report was written; 1 an input could not be opened or
// read (a missing file, a truncated .gz, a JSON report that is not one or
// was made with other rules) or the report could not be written: a message
// on `err_fd` names the file, and nothing is written on `out_fd`; 2 a usage
// error (one line on `err_fd`), including --rules in a build without rule
// files. Progress goes to `err_fd` while logs are read, only when it is a
// terminal. Bytes after the last member of a gzip log are passed over with
// a line on `err_fd` that names the file and says how many; the report is
// written all the same.
#ifndef REPORT_REPORT_PROGRAM_H_
#define REPORT_REPORT_PROGRAM_H_

#include <cstdint>
#include <string>

int run_report_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd);

// The largest report --merge reads: about 80 million URLs and keys.
inline constexpr std::uint64_t kMaxReportBytes = std::uint64_t{4} << 30;

// Reads the report at `path` ("-": `in_fd`) into `text`. Returns false, with
// a message naming the file in `error`, when it cannot be read, holds more
// than `limit` bytes, or plainly is no JSON object (its first byte that is
// not white space is not '{'): reading stops there, so that an endless
// input such as /dev/zero ends at once.
bool read_report_text(const std::string& path, int in_fd, std::uint64_t limit, std::string* text,
                      std::string* error);

#endif  // REPORT_REPORT_PROGRAM_H_
