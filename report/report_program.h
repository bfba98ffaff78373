// vandrel-report as a function of its command line and file descriptors,
// so that tests run it in-process as well as through the executable.
//
//   vandrel-report [--rules FILE]... [--no-builtin] [--json] LOG...
//   vandrel-report [--json] --merge REPORT.json...
//
// Exit status: 0 the report was written; 1 an input could not be opened or
// read (a missing file, a truncated .gz, a JSON report that is not one or
// was made with other rules) or the report could not be written: a message
// on `err_fd` names the file, and nothing is written on `out_fd`; 2 a usage
// error (one line on `err_fd`), including --rules in a build without rule
// files. Progress goes to `err_fd` while logs are read, only when it is a
// terminal.
#ifndef REPORT_REPORT_PROGRAM_H_
#define REPORT_REPORT_PROGRAM_H_

int run_report_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd);

#endif  // REPORT_REPORT_PROGRAM_H_
