/*
 * Turns access logs, or the JSON reports of earlier runs, into one Tally and writes its summary as
 * a table or JSON, with a web page beside it if asked. A run over logs loads the rules, opens
 * every log, gives the tally the rule chain and then counts batch by batch; a merge only adds
 * reports to the tally. Each step prints its own message and returns failure, which
 * run_report_program turns into status 1, while usage errors give 2. The report is written only
 * after all input has been read without error, so a failed reading leaves out_fd empty.
 */
#include "report/report_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "helperkit/file_io.h"
#include "helperkit/visible_bytes.h"
#include "report/log_pipeline.h"
#include "report/html_report.h"
#include "report/log_reader.h"
#include "report/report_output.h"
#include "report/store_key.h"
#include "report/tally.h"
#include "storekey/version_text.h"

namespace {

// Progress::tick passes data() to a %s, so this must remain a view of a whole string literal,
// which ends in a zero byte.
constexpr std::string_view kProgram = "vandrel-report";

// The text can hold file names and content from outside, so it goes through append_visible before
// it reaches a terminal. The newline is added afterwards, as the one that ends the message; a text
// of several lines has to be split by the caller, as load_rules does.
void message(int err_fd, std::string_view text) {
  std::string line(kProgram);
  line.append(": ");
  append_visible(text, &line);
  line.push_back('\n');
  write_all(err_fd, line);
}

// Returns the exit status for usage errors, so a caller can print and set its status in one
// statement.
int usage_error(int err_fd, std::string_view text) {
  message(err_fd, std::string(text) + " (try --help)");
  return 2;
}

// Written out as it stands, so it must end in a newline, and it has to be kept in step with
// parse_command_line by hand.
constexpr std::string_view kUsage =
    "Usage: vandrel-report [--rules FILE]... [--no-builtin] [--json] [--html FILE] LOG...\n"
    "       vandrel-report [--json] [--html FILE] --merge REPORT.json...\n"
    "       vandrel-report -h | --help | -v | --version\n"
    "Reads Squid access logs (the native format; plain or gzip-compressed; - for\n"
    "standard input), in the order given, sends every URL through the store-key\n"
    "rules of vandrel-storeid and reports the hits its keys would gain, the keys\n"
    "that look as if they joined different objects, and how much searching the\n"
    "SafeSearch rules of brenvik-rewrite can reach.\n"
    "\n"
    "Options:\n"
    "  --json         write JSON, with what a later --merge needs, instead of a table\n"
    "  --html FILE    also write the report as one web page to FILE\n"
    "  --merge        read the JSON reports of other runs (one per proxy) instead of\n"
    "                 logs, and report them together\n"
    "  --rules FILE   also use the rule file FILE, before the built-in rules\n"
    "                 (repeatable)\n"
    "  --no-builtin   leave out the built-in rules (only with --rules)\n"
    "  -h, --help     show this text\n"
    "  -v, --version  show the version and the rule set\n"
    "\n"
    "Exit status: 0 report written; 1 an input could not be read or the report\n"
    "not written; 2 usage error.\n";

// Shows how far the reading got, on a terminal, a few times a second.
class Progress {
 public:
  // The terminal check is made once. When it fails, tick returns at once, width_ stays 0 and clear
  // writes nothing, so callers need no check of their own.
  explicit Progress(int err_fd) : fd_(err_fd), on_(::isatty(err_fd) == 1) {}
  // Wipes the line on whatever path the owner leaves; after an explicit clear it does nothing.
  ~Progress() { clear(); }

  // Called after every batch of records (about a megabyte of log), with
  // how far the log has been read of its size (0: unknown).
  void tick(const std::string& input, std::uint64_t records, std::uint64_t position,
            std::uint64_t size) {
    if (!on_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // last_ starts at the clock's zero, so the first batch normally shows at once and later ones
    // wait until a quarter of a second has passed.
    if (now - last_ < std::chrono::milliseconds(250)) {
      return;
    }
    last_ = now;
    char line[160];
    int n;
    // A percentage needs a known size: 30 MB read of 120 MB shows 25%. The name is cut to 60 bytes
    // so that the numbers after it still fit in the buffer.
    if (size > 0) {
      n = std::snprintf(line, sizeof line, "\r%s: %.60s: %llu records, %.0f%%  ", kProgram.data(),
                        input.c_str(), static_cast<unsigned long long>(records),
                        100.0 * static_cast<double>(position) / static_cast<double>(size));
    } else {
      n = std::snprintf(line, sizeof line, "\r%s: %.60s: %llu records  ", kProgram.data(),
                        input.c_str(), static_cast<unsigned long long>(records));
    }
    if (n > 0) {
      // snprintf returns the length the text would have had, which can exceed the buffer; at most
      // 159 characters were really stored.
      const auto length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
      // Keeps the longest line since the last clear, because a shorter line leaves the tail of a
      // longer one on the screen and clear has to cover that too.
      width_ = std::max(width_, length);
      write_all(fd_, std::string_view(line, length));
    }
  }

  // Overwrites the line with blanks and returns to its start, so a message printed next begins in
  // the first column. Resetting width_ makes a second call harmless.
  void clear() {
    if (width_ > 0) {
      std::string blank = "\r";
      blank.append(width_, ' ').append("\r");
      write_all(fd_, blank);
      width_ = 0;
    }
  }

 private:
  int fd_;
  bool on_;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

std::string input_name(const std::string& operand) {
  return operand == "-" ? "(standard input)" : operand;
}

// What the command line asks for.
struct Options {
  // Filled by --rules and --no-builtin; a merge does not use it, as its keys are already made.
  StoreKeyRules rules;
  bool json = false;
  std::string html;  // the page's file; empty: no page
  bool merge = false;
  // In the order given. open_logs creates one reader for each, in the same order, so an index here
  // also names the reader and matches a batch's `input`.
  std::vector<std::string> operands;
};

// Step 1: reads the command line into `options`. Returns false when there
// is nothing more to do (help, version, a usage error), with the exit status
// in `status`.
bool parse_command_line(int argc, const char* const* argv, int out_fd, int err_fd, Options* options,
                        int* status) {
  bool no_builtin = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is an operand (standard input), and after "--" everything is, so "-- --json"
    // names a file called --json.
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      options->operands.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      *status = write_all(out_fd, kUsage) ? 0 : 1;
      // Help and version end the parsing where they stand: an error before them is still reported,
      // and what follows them is not looked at.
      return false;
    } else if (arg == "-v" || arg == "--version") {
      std::string text(kProgram);
      text.append(" (cachehelpers " CACHEHELPERS_VERSION ")\nstore-key rules: ");
      text.append(vandrel_version_text().front()).append("\n");
      *status = write_all(out_fd, text) ? 0 : 1;
      return false;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--html" || arg.starts_with("--html=")) {
      // Both spellings are taken, "--html FILE" and "--html=FILE". The first uses up the next
      // argument whatever it looks like. A repeated --html replaces the earlier name, whereas
      // --rules collects its files.
      if (arg == "--html" && i + 1 >= argc) {
        *status = usage_error(err_fd, "--html needs a FILE");
        return false;
      }
      // 7 is the length of "--html=".
      options->html = arg == "--html" ? std::string(argv[++i]) : std::string(arg.substr(7));
      // An empty name must be refused here, since an empty `html` means that no page is wanted and
      // the option would be dropped without a word.
      if (options->html.empty()) {
        *status = usage_error(err_fd, "--html needs a FILE");
        return false;
      }
    } else if (arg == "--merge") {
      options->merge = true;
    } else if (arg == "--no-builtin") {
      no_builtin = true;
    } else if (arg == "--rules" || arg.starts_with("--rules=")) {
      if (arg == "--rules") {
        if (i + 1 >= argc) {
          *status = usage_error(err_fd, "--rules needs a FILE");
          return false;
        }
        options->rules.rule_files.emplace_back(argv[++i]);
      } else {
        // 8 is the length of "--rules=".
        options->rules.rule_files.emplace_back(arg.substr(8));
      }
    } else {
      *status = usage_error(err_fd, "unknown option \"" + std::string(arg) + "\"");
      return false;
    }
  }
  // Combinations are checked only after the whole line has been read, so the order of the options
  // does not matter: "--merge --rules r" and "--rules r --merge" are refused alike.
  options->rules.builtin = !no_builtin;
  if (options->merge && (!options->rules.rule_files.empty() || no_builtin)) {
    *status = usage_error(err_fd,
                          "--merge takes no --rules or --no-builtin: each report names its rules");
    return false;
  }
  if (no_builtin && options->rules.rule_files.empty()) {
    *status = usage_error(err_fd, "--no-builtin leaves no rules without --rules FILE");
    return false;
  }
  if (options->operands.empty()) {
    *status = usage_error(
        err_fd, options->merge ? "no report given" : "no log given (- reads standard input)");
    return false;
  }
  return true;
}

// Step 2 of a merge: adds every report to `tally`.
bool merge_reports(const Options& options, int in_fd, int err_fd, Tally* tally) {
  std::string text;
  std::string error;
  for (const std::string& path : options.operands) {
    // One report's text is held at a time; the buffer is emptied and filled again for the next.
    if (!read_report_text(path, in_fd, kMaxReportBytes, &text, &error)) {
      message(err_fd, error);
      return false;
    }
    if (!read_json_report(text, tally, &error)) {
      // The name is added here because read_json_report sees only the text, while read_report_text
      // above puts the name in its own message. The tally may be half filled by now, so the caller
      // has to give up the whole run.
      message(err_fd, input_name(path) + ": " + error);
      return false;
    }
  }
  return true;
}

// Step 2 of a run over logs: the rules that make the keys.
bool load_rules(const Options& options, int err_fd, StoreIdAnswers* chain) {
  std::string error;
  if (chain->load(options.rules, &error)) {
    return true;
  }
  // The rule files' problems, one "FILE:LINE: what" line each.
  std::string_view problems = error;
  while (!problems.empty()) {
    // A last line without a newline gives npos, which min turns into the end of the text. For
    // "a:1: x\nb:2: y" the first pass prints 6 characters and removes 7; the second prints 6 and
    // removes 6, which ends the loop.
    const std::size_t end = std::min(problems.find('\n'), problems.size());
    message(err_fd, problems.substr(0, end));
    problems.remove_prefix(std::min(end + 1, problems.size()));
  }
  return false;
}

// Lets the program hold `files` open files besides its standard ones, as
// far as the hard limit allows.
void allow_open_files(std::size_t files) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  // Every log stays open until it is read, so the need grows with their number: 2000 logs ask for
  // 2016, while 1000 ask for 1016 and fit in a limit of 1024 as it is.
  const rlim_t wanted = static_cast<rlim_t>(files) + 16;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    // The soft limit may not exceed the hard one, or setrlimit would refuse the whole change. If
    // too few files are allowed even so, opening a log fails later with its own message.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Step 3: opens every log before any is read (a typo in the last name
// should not cost the reading of all the others), and keeps it open until
// it is read: a named pipe opened twice would cut its writer off between
// the two. The same file named twice (or as standard input too) is
// refused: its records would count twice.
bool open_logs(const Options& options, int in_fd, int err_fd,
               std::vector<std::unique_ptr<LogReader>>* readers) {
  allow_open_files(options.operands.size());
  std::string error;
  for (const std::string& path : options.operands) {
    auto reader = std::make_unique<LogReader>();
    if (!reader->open(path, in_fd, &error)) {
      message(err_fd, error);
      return false;
    }
    // Compares the identity of the open files, not their names, so a link to a log already in the
    // list is found as well. Index i fits both lists because a reader is added for every operand
    // passed so far.
    for (std::size_t i = 0; i < readers->size(); ++i) {
      if ((*readers)[i]->file_id() == reader->file_id()) {
        message(err_fd, input_name(path) + ": the same file as " + input_name(options.operands[i]) +
                            ": its records would count twice");
        return false;
      }
    }
    readers->push_back(std::move(reader));
  }
  return true;
}

// Step 4: counts the logs' records, in order, into `tally`.
bool count_logs(const Options& options, std::vector<std::unique_ptr<LogReader>> readers, int err_fd,
                Tally* tally) {
  Progress progress(err_fd);
  // The pipeline takes over the readers; from here on logs are known only by their index in the
  // operands.
  LogPipeline pipeline(std::move(readers));
  // One past the last index, a value no batch can have, so the first batch counts as a change of
  // input and begin_input is called before anything is counted.
  std::size_t input = options.operands.size();
  std::uint64_t records = 0;
  while (LogPipeline::Batch* batch = pipeline.next()) {
    const std::string name = input_name(options.operands[batch->input]);
    if (batch->input != input) {
      input = batch->input;
      records = 0;
      tally->begin_input(name);
    }
    // A batch that carries an error may still hold records read before it. They are counted, which
    // does no harm, as the run then ends without a report.
    tally->count(batch->records.data(), batch->records.size());
    records += batch->records.size();
    progress.tick(name, records, batch->position, batch->size);
    // Copied because the batch goes back to the pipeline before the error is printed, and it may
    // be filled again from then on.
    std::string batch_error = batch->error;
    // A warning does not end the run. The progress line is wiped first so that the message does
    // not start in the middle of it.
    if (!batch->warning.empty()) {
      progress.clear();
      message(err_fd, batch->warning);
    }
    pipeline.recycle(batch);
    // Checked after every batch, so a sum that no longer fits stops the run early instead of after
    // the last log. An error of the batch itself goes first.
    if (batch_error.empty() && !tally->exact()) {
      batch_error = name + ": the sizes of the requests add up to more than 2^64 - 1 bytes";
    }
    if (!batch_error.empty()) {
      progress.clear();
      message(err_fd, batch_error);
      return false;
    }
  }
  progress.clear();
  return true;
}

// Step 5: the page, when asked for, then the table or the JSON document.
int write_report(const Tally& tally, const Options& options, int out_fd, int err_fd) {
  // Made once, so the page and the report on out_fd show the same figures.
  const Summary summary = tally.summarize(kTopKeys, kSuspiciousShown);
  // The page comes first: if it cannot be written, the run ends with status 1 before anything has
  // gone to out_fd.
  if (!options.html.empty()) {
    const int fd = ::open(options.html.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // errno is saved at once, before another call can change it; 0 stands for no error from here
    // on.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      if (!write_all(fd, format_html_report(summary))) {
        // EIO stands in when the write failed but left errno at 0, which would otherwise pass for
        // success.
        error = errno != 0 ? errno : EIO;
      }
      // Some file systems report a failed write only on close, so its result counts too, but it
      // does not replace an earlier error.
      if (::close(fd) != 0 && error == 0) {
        error = errno;
      }
    }
    if (error != 0) {
      message(err_fd, options.html + ": cannot write the page: " + std::strerror(error));
      return 1;
    }
  }
  // The callback cannot stop write_json_report, so the first failure is kept in `ok` and the
  // remaining pieces are skipped without being written.
  bool ok = true;
  if (options.json) {
    write_json_report(summary, tally,
                      [&](std::string_view piece) { ok = ok && write_all(out_fd, piece); });
  } else {
    ok = write_all(out_fd, format_text_report(summary));
  }
  if (!ok) {
    message(err_fd, std::string("cannot write the report: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

// Gives the whole input in `text`, up to and including `limit` bytes, or false with a message that
// names the input. Only the first byte that is not white space is judged; empty or blank input
// passes and is left to the JSON reader.
bool read_report_text(const std::string& path, int in_fd, std::uint64_t limit, std::string* text,
                      std::string* error) {
  const int fd = path == "-" ? in_fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = input_name(path) + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  error->clear();
  // Read a block at a time until the first byte that is not white space
  // shows whether this can be a report, then the rest at once.
  constexpr std::size_t kBlock = 1 << 16;
  const auto room = static_cast<std::size_t>(limit);
  int err = 0;
  bool whole = false;
  std::size_t first = std::string::npos;
  // A block of nothing but white space leads to another one. The size test keeps room -
  // text->size() from wrapping round to a huge allowance once the text is over the limit.
  while (first == std::string::npos && text->size() <= room) {
    err = 0;
    whole = read_to_end(fd, text, &err, std::min(kBlock, room - text->size()));
    first = text->find_first_not_of(" \t\r\n");
    // EFBIG means only that the block's allowance was used up and more input follows. The end of
    // the input or a real read error ends the loop.
    if (whole || err != EFBIG) {
      break;
    }
  }
  if (first != std::string::npos && (*text)[first] != '{') {
    *error = input_name(path) + ": not a vandrel-report JSON report";
  } else if (!whole && err == EFBIG && text->size() <= room) {
    // The input starts like a report, so the rest is read with all the room left: under a limit of
    // 100001, a first block of 65536 bytes leaves 34465.
    whole = read_to_end(fd, text, &err, room - text->size());
  }
  if (error->empty() && !whole) {
    *error = input_name(path) + ": " +
             (err == EFBIG ? "more than " + std::to_string(limit) +
                                 " bytes, more than a report may hold"
                           : std::string(std::strerror(err)));
  }
  // in_fd belongs to the caller and stays open; only a file opened here is closed.
  if (fd != in_fd) {
    ::close(fd);
  }
  return error->empty();
}

int run_report_program(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd) {
  Options options;
  int status = 0;
  if (!parse_command_line(argc, argv, out_fd, err_fd, &options, &status)) {
    return status;
  }
  Tally tally;
  // A merge needs no rules and no chain, because the reports already hold the keys that their
  // rules made.
  if (options.merge) {
    if (!merge_reports(options, in_fd, err_fd, &tally)) {
      return 1;
    }
    return write_report(tally, options, out_fd, err_fd);
  }
  StoreIdAnswers chain;
  std::vector<std::unique_ptr<LogReader>> readers;
  // Rules come before logs, so with a faulty rule file no log is opened.
  if (!load_rules(options, err_fd, &chain) || !open_logs(options, in_fd, err_fd, &readers)) {
    return 1;
  }
  // The tally gets the address only, so the chain must be in place before the first batch is
  // counted and must outlive the counting; as a local of this function it does.
  tally.set_chain(&chain);
  if (!count_logs(options, std::move(readers), err_fd, &tally)) {
    return 1;
  }
  return write_report(tally, options, out_fd, err_fd);
}
