// The built vandrel-report, run as an administrator runs it.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "report/report_output.h"
#include "report/report_program.h"
#include "report/tally.h"
#include "report/test_files.h"
#include "testing/subprocess.h"

namespace {

// The path is set by the build. The tests run that program as a process of its own, so they check
// what a user gets: exit status, standard output and standard error.
const std::string kReport = VANDREL_REPORT_PATH;

// Two misses for one thumbnail under two host names, then a line that does not parse. The tests
// count on these figures: 3 records, 1 malformed, 2 distinct URLs, 1 distinct key and 1 gained
// hit, since the second request could have been answered from the first.
const std::string kLog =
    "1700000001.000    120 10.0.0.1 TCP_MISS/200 5000 GET http://i1.ytimg.com/vi/AAA/hqdefault.jpg "
    "- "
    "HIER_DIRECT/192.0.2.1 image/jpeg\n"
    "1700000002.000    120 10.0.0.2 TCP_MISS/200 5100 GET http://i2.ytimg.com/vi/AAA/hqdefault.jpg "
    "- "
    "HIER_DIRECT/192.0.2.2 image/jpeg\n"
    "not a record\n";

// Counts newline characters, so a last line without one is not counted; the progress test needs
// that to show that no newline was written at all.
std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ReportProgram, ExitStatus) {
  TempDir folder;
  const std::string log = folder.write("access.log", kLog);
  // write_gzip returns the path of the file it made; read_bytes turns that into the compressed
  // bytes, which can then be cut.
  std::string whole_gz =
      read_bytes(write_gzip(folder, "whole.gz", std::string(200000, 'x') + "\n"));
  // Half of the bytes keep the gzip header but lose the end of the data and its trailer, so
  // reading starts well and then runs out of input.
  const std::string cut_gz = folder.write("cut.gz", whole_gz.substr(0, whole_gz.size() / 2));
  std::string gz = read_bytes(write_gzip(folder, "log.gz", kLog));
  // Written before gz is changed below, so its gzip member is intact. The word added is the 7
  // bytes that the expected warning counts.
  const std::string trailing_gz = folder.write("trailing.gz", gz + "garbage");
  // The third header byte names the method (8 is deflate). The two bytes before it stay as they
  // are, so the file is still recognised as gzip and fails on the method alone.
  gz[2] = 7;  // no compression method zlib knows
  const std::string method_gz = folder.write("method.gz", gz);
  // This name is not created. It also serves as a folder in the --html case, where opening
  // missing.log/page.html fails because the folder does not exist.
  const std::string missing = folder.path() + "/missing.log";
  const std::string not_json = folder.write("not.json", "{\"format\": \"something else\"}");
  // Standard output is compared by its beginning only, as reports are long, but standard error
  // must match to the last byte. An extra warning therefore fails a case even when its status is
  // right.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // "" : nothing at all
    std::string err;         // the whole of standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: vandrel-report ", ""},
      {{"-v"}, 0, "vandrel-report (cachehelpers ", ""},
      {{log}, 0, "vandrel-report: what vandrel-storeid's store keys would have saved\n", ""},
      {{"--json", log}, 0, "{\n  \"format\": \"vandrel-report\",\n  \"version\": 1,\n", ""},
      // usage errors: one line, status 2
      {{}, 2, "", "vandrel-report: no log given (- reads standard input) (try --help)\n"},
      {{"--merge"}, 2, "", "vandrel-report: no report given (try --help)\n"},
      {{"--jsn", log}, 2, "", "vandrel-report: unknown option \"--jsn\" (try --help)\n"},
      {{"--rules"}, 2, "", "vandrel-report: --rules needs a FILE (try --help)\n"},
      {{"--html"}, 2, "", "vandrel-report: --html needs a FILE (try --help)\n"},
      {{"--html=", log}, 2, "", "vandrel-report: --html needs a FILE (try --help)\n"},
      {{"--html", missing + "/page.html", log},
       1,
       "",
       "vandrel-report: " + missing + "/page.html: cannot write the page: No such file or "
       "directory\n"},
      {{"--no-builtin", log},
       2,
       "",
       "vandrel-report: --no-builtin leaves no rules without --rules FILE (try --help)\n"},
      {{"--merge", "--rules", "r", log},
       2,
       "",
       "vandrel-report: --merge takes no --rules or --no-builtin: each report names its rules (try "
       "--help)\n"},
      {{"--rules", "site.rules", log},
       1,
       "",
       "vandrel-report: site.rules:0: cannot read the file: No such file or directory\n"},
      // inputs that cannot be read: status 1, the file named, no report
      {{log, missing}, 1, "", "vandrel-report: " + missing + ": No such file or directory\n"},
      {{log, folder.path()},
       1,
       "",
       "vandrel-report: " + folder.path() + ": is a folder, not a log file\n"},
      {{cut_gz},
       1,
       "",
       "vandrel-report: " + cut_gz +
           ": the compressed data ends too early (a truncated .gz file)\n"},
      {{method_gz}, 1, "", "vandrel-report: " + method_gz + ": unknown compression method\n"},
      // what follows a gzip log's last member: said, and passed over
      {{trailing_gz},
       0,
       "vandrel-report: what vandrel-storeid's store keys would have saved\n",
       "vandrel-report: " + trailing_gz +
           ": 7 bytes after the last gzip member, not gzip data, ignored\n"},
      {{"--merge", not_json},
       1,
       "",
       "vandrel-report: " + not_json + ": not a vandrel-report JSON report\n"},
      {{"--merge", missing}, 1, "", "vandrel-report: " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // Failures inside the loop name the case by its first two arguments, which is enough to find
    // its row in the table.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)"
                                : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Child::Result r = run_program(kReport, c.args, "");
    EXPECT_EQ(c.status, r.exit_status);
    // An empty out_starts is a strict demand, not a skipped check: a run that fails must leave
    // standard output empty, so that a script does not take part of a report for a whole one.
    if (c.out_starts.empty()) {
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out.substr(0, 200);
    }
    EXPECT_EQ(c.err, r.err);
  }
}

TEST(ReportProgram, InputsAndMerge) {
  TempDir folder;
  const std::string log_b = folder.write("b.log", kLog);
  // A gzip log and standard input, in that order: one proxy.
  const std::string gz = write_gzip(folder, "access.log.1.gz", kLog);
  // Both inputs hold the same text, one compressed and one piped, so equal counts for the two show
  // that the way of reading makes no difference.
  const Child::Result text = run_program(kReport, {gz, "-"}, kLog);
  ASSERT_EQ(0, text.exit_status) << text.err;
  EXPECT_EQ("", text.err);  // not a terminal: no progress
  EXPECT_NE(std::string::npos, text.out.find("  " + gz + ": 3 records, 1 malformed\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  (standard input): 3 records, 1 malformed\n"))
      << text.out;
  // The third line of the decompressed text is quoted with its place, counted from the start of
  // that input.
  EXPECT_NE(std::string::npos, text.out.find("    " + gz + ":3: not a record\n")) << text.out;
  // The total is 1 although each copy alone gains 1: in one run the second copy repeats URLs that
  // were already requested. The merge below, where each copy stands for a proxy with its own
  // cache, gives 2.
  EXPECT_NE(std::string::npos, text.out.find("  gained hits                        1 "))
      << text.out;

  // --json parses, and merges: the same records on two proxies (the
  // logs of other names).
  const Child::Result json = run_program(kReport, {"--json", "-"}, kLog);
  ASSERT_EQ(0, json.exit_status) << json.err;
  Tally one;
  std::string error;
  // Parsing in this process, with the program's own reader, checks the figures themselves instead
  // of the layout of the text.
  ASSERT_TRUE(read_json_report(json.out, &one, &error)) << error;
  EXPECT_EQ(1u, one.totals().gained_hits);
  // Same records as above but from a named log instead of standard input, so the merge takes the
  // two reports as different ones.
  const Child::Result other = run_program(kReport, {"--json", log_b}, "");
  ASSERT_EQ(0, other.exit_status) << other.err;
  const std::string a = folder.write("a.json", json.out);
  const std::string b = folder.write("b.json", other.out);
  const Child::Result merged = run_program(kReport, {"--json", "--merge", a, b}, "");
  ASSERT_EQ(0, merged.exit_status) << merged.err;
  EXPECT_EQ("", merged.err);
  // A fresh tally is needed, because read_json_report adds to what the tally holds and `one`
  // already has the first report.
  Tally both;
  ASSERT_TRUE(read_json_report(merged.out, &both, &error)) << error;
  const Summary s = both.summarize(kTopKeys, kSuspiciousShown);
  // Requests add up over the reports, 2 + 2, while URLs and keys are joined by their hashes and
  // stay at 2 and 1.
  EXPECT_EQ(4u, s.totals.requests);
  EXPECT_EQ(2u, s.totals.gained_hits);  // one on each proxy
  EXPECT_EQ(2u, s.distinct_urls);       // the same two URLs
  EXPECT_EQ(1u, s.distinct_keys);
  // The same merge written as a table, to show that the joined URL count reaches the text output
  // too.
  const Child::Result table = run_program(kReport, {"--merge", a, b}, "");
  ASSERT_EQ(0, table.exit_status);
  EXPECT_NE(std::string::npos, table.out.find("  distinct URLs                      2\n"))
      << table.out;
}

// Runs the program with standard error on a terminal of its own; returns
// what the terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args) {
  int terminal = -1;
  int side = -1;
  // The pair is one terminal seen from both ends: the child writes to `side`, and what it wrote is
  // read from `terminal`.
  if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) {
    return "openpty failed";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input and output go to /dev/null, so the report itself does not mix with the text
    // returned and standard error is the only one of the three on a terminal.
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(side, 2);
    // execv wants pointers to non-const char but does not change the strings; they live in kReport
    // and args, which last until the call. The list must end in a null pointer.
    std::vector<char*> argv = {const_cast<char*>(kReport.c_str())};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(kReport.c_str(), argv.data());
    // Reached only when execv failed. _exit leaves at once, so the copy of the test program in the
    // child runs no exit handlers and does not go on with the tests.
    _exit(127);
  }
  ::close(side);
  std::string shown;
  char buffer[4096];
  // This loop ends only because the parent has closed its own copy of `side`: while a copy is
  // open, read would wait for more instead of failing once the program has gone.
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // EIO once the program has closed its side
    }
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  // Waiting comes after reading. The other way round, a program that had filled the terminal's
  // buffer would be stuck in its write while the parent was stuck here.
  waitpid(pid, &status, 0);
  ::close(terminal);
  return shown;
}

TEST(ReportProgram, ProgressOnlyOnATerminal) {
  TempDir folder;
  std::string log;
  write_access_log(kDefaultCorpusSeed, 150000, [&](std::string_view piece) { log.append(piece); });
  const std::string path = folder.write("big.log", log);
  const std::string shown = run_on_terminal({path});
  // The leading carriage return puts each progress line over the one before it.
  EXPECT_NE(std::string::npos, shown.find("\rvandrel-report: " + path + ": ")) << shown;
  EXPECT_NE(std::string::npos, shown.find(" records")) << shown;
  EXPECT_TRUE(shown.ends_with("\r")) << shown;  // the line is wiped at the end
  // Progress and its wiping use carriage returns alone, so a single newline would mean that a
  // message was printed too.
  EXPECT_EQ(0u, count_lines(shown));

  // The same log with standard error on a pipe must print nothing there, so scripts and mail from
  // scheduled jobs stay free of progress text.
  const Child::Result piped = run_program(kReport, {path}, "");
  EXPECT_EQ(0, piped.exit_status);
  EXPECT_EQ("", piped.err);
}

// "text" with the first "from" replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The expectation catches a report whose format has changed, so that a test does not go on with
  // an unedited text unnoticed. It cannot be an ASSERT, which returns without a value, and the
  // check below keeps replace from throwing on npos.
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A report of `log`, made from a file of that name.
std::string json_report(const TempDir& folder, const std::string& name,
                        const std::string& log) {
  // The file's name matters as well as its content: reports of equal records under different log
  // names can be merged, as RefusesToCountTwice relies on.
  const Child::Result r = run_program(kReport, {"--json", folder.write(name, log)}, "");
  EXPECT_EQ(0, r.exit_status) << r.err;
  return r.out;
}

TEST(ReportProgram, RefusesToCountTwice) {
  TempDir folder;
  const std::string log = folder.write("access.log", kLog);
  const std::string link = folder.path() + "/link.log";
  // A hard link is a second name for the same file, so comparing paths would not notice it; the
  // program has to compare the files' identity.
  ASSERT_EQ(0, ::link(log.c_str(), link.c_str()));
  const std::string a = folder.write("a.json", json_report(folder, "a.log", kLog));
  const std::string b = folder.write("b.json", json_report(folder, "b.log", kLog));
  // The two reports hold equal records from logs of different names, so this merge must succeed.
  // Its result then serves as a report that already contains both a and b.
  const Child::Result ab = run_program(kReport, {"--json", "--merge", a, b}, "");
  ASSERT_EQ(0, ab.exit_status) << ab.err;
  const std::string merged = folder.write("ab.json", ab.out);
  const std::string json = read_bytes(a);
  // Everything from the key "state" to the end of the document, including the brace that closes
  // the document.
  const std::string state = json.substr(json.find("\"state\""));
  // Drops the document's closing brace, adds a comma and a second "state" member, then closes the
  // object again. The result is well-formed apart from the repeated key, so that must be what is
  // refused.
  const std::string two_states =
      folder.write("two-states.json", json.substr(0, json.rfind('}')) + ", " +
                                          state.substr(0, state.rfind('}')) + "}\n");
  const std::string already =
      ": holds counts that are already merged (the same report twice, or "
      "a merge of it)\n";
  // `err` leaves out the program's name, which the loop puts in front. The overlap is tried both
  // ways, a part before its merge and the merge before a part, and the message names the later
  // operand. The byte in the last case is just past the second key: the kept text, 2 for the comma
  // and space, 7 for the quoted word.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{log, log}, log + ": the same file as " + log + ": its records would count twice\n"},
      {{log, link}, link + ": the same file as " + log + ": its records would count twice\n"},
      {{"--merge", a, a}, a + already},
      {{"--merge", a, merged}, merged + already},
      {{"--merge", merged, b}, b + already},
      {{"--merge", two_states},
       two_states + ": the member \"state\" twice in one object (at byte " +
           std::to_string(json.rfind('}') + 2 + 7) + ")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Child::Result r = run_program(kReport, c.args, "");
    EXPECT_EQ(1, r.exit_status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("vandrel-report: " + c.err, r.err);
  }
}

TEST(ReportProgram, SumsAreExactOrRefused) {
  TempDir folder;
  // 2049 replies of 2^53 bytes, the largest size a record may log: their
  // sum is 2^64 + 2^53.
  std::string huge;
  // In 64-bit arithmetic that wraps round, this sum would come out as 2^53, a believable total, so
  // only a real overflow check can catch it. The number in each URL makes all of them distinct.
  for (int i = 0; i < 2049; ++i) {
    huge +=
        "1.0 1 c TCP_MISS/200 9007199254740992 GET http://h/" + std::to_string(i) + " - D/h t\n";
  }
  const std::string huge_log = folder.write("huge.log", huge);
  // 19 replies of 18 digits: sizes no proxy logs, malformed.
  std::string wide;
  // Nineteen of these sizes make about 1.9 * 10^19, more than 2^64 - 1 (about 1.84 * 10^19). The
  // run can only succeed if malformed records stay out of the sum.
  for (int i = 0; i < 19; ++i) {
    wide +=
        "1.0 1 c TCP_MISS/200 999999999999999999 GET http://h/" + std::to_string(i) + " - D/h t\n";
  }
  const std::string wide_log = folder.write("wide.log", wide);
  const std::string a = json_report(folder, "a.log", kLog);
  // The request count becomes 2^64 - 1, the largest that fits. Alone it is still reported; the 2
  // requests of b.json then push it over, so the error names b.json. The other counts keep their
  // values, hence the 2 beside status 200.
  const std::string near_max = folder.write(
      "near.json", replaced(a, "\"requests\": 2,", "\"requests\": 18446744073709551615,"));
  const std::string b = folder.write("b.json", json_report(folder, "b.log", kLog));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_has;
    std::string err;
  } cases[] = {
      {{huge_log},
       1,
       "",
       "vandrel-report: " + huge_log +
           ": the sizes of the requests add up to more than 2^64 - 1 bytes\n"},
      {{wide_log}, 0, wide_log + ": 19 records, 19 malformed\n", ""},
      {{"--merge", near_max}, 0, "  requests              18446744073709551615   (200: 2, ", ""},
      {{"--merge", near_max, b},
       1,
       "",
       "vandrel-report: " + b +
           ": its counts and those merged before add up to more than 2^64 - 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Child::Result r = run_program(kReport, c.args, "");
    EXPECT_EQ(c.status, r.exit_status);
    EXPECT_EQ(c.err, r.err);
    if (c.out_has.empty()) {
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_NE(std::string::npos, r.out.find(c.out_has)) << r.out;
    }
  }
}

TEST(ReportProgram, RuleNamesFromReportsAreShownEscaped) {
  // A merged report names its rules itself: a name with ESC and a newline
  // must not reach the terminal as they are.
  TempDir folder;
  const std::string json = json_report(folder, "a.log", kLog);
  std::string hostile = json;
  // The quotes belong to the search text, so only whole JSON strings match and not a name inside a
  // longer string.
  for (const std::string rule : {"\"youtube_thumbnail\"", "\"google_safe\""}) {
    // The backslashes are doubled so that the file holds JSON escapes, not raw control bytes. The
    // document stays valid, and its reader turns them into a real ESC and newline.
    const std::string name = "\"\\u001b[2J" + rule.substr(1, rule.size() - 2) + "\\n\"";
    // Every occurrence is renamed, so the document still agrees with itself wherever it names the
    // rule. The search goes on behind the new name, which is longer than the old one.
    for (std::size_t at = hostile.find(rule); at != std::string::npos;
         at = hostile.find(rule, at + name.size())) {
      hostile.replace(at, rule.size(), name);
    }
  }
  const Child::Result r = run_program(kReport, {"--merge", folder.write("h.json", hostile)}, "");
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("  \\x1b[2Jyoutube_thumbnail\\x0a  ")) << r.out;
  // Newline is the one control byte a table may hold. The cast is needed where char is signed:
  // bytes from 0x80 up would be negative there and fail the comparison.
  for (char c : r.out) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  }
}

TEST(ReportProgram, ReportsAreBounded) {
  TempDir folder;
  // An endless input that is no report ends at once.
  const Child::Result zero = run_program(kReport, {"--merge", "/dev/zero"}, "");
  // The first zero byte is neither white space nor an opening brace, so the input is refused after
  // one block instead of being read up to the limit.
  EXPECT_EQ(1, zero.exit_status);
  EXPECT_EQ("vandrel-report: /dev/zero: not a vandrel-report JSON report\n", zero.err);
  // One that could be a report stops at the limit.
  const std::string big = folder.write("big.json", "{" + std::string(100000, ' '));
  std::string text;
  std::string error;
  EXPECT_FALSE(read_report_text(big, 0, 65536, &text, &error));
  EXPECT_EQ(big + ": more than 65536 bytes, more than a report may hold", error);
  // A limit equal to the file's size is accepted, so the limit itself is the largest size allowed.
  EXPECT_TRUE(read_report_text(big, 0, 100001, &text, &error)) << error;
  EXPECT_EQ(100001u, text.size());
}

TEST(ReportProgram, NamedPipeFedSlowly) {
  // A writer that opens the pipe, then writes a little at a time: the
  // report reads all of it, and the writer is never cut off.
  TempDir folder;
  const std::string first = folder.write("first.log", kLog);
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::string log;
  // The lines are 48 to 50 bytes long, 49890 bytes together, so the writer below sends them in 34
  // pieces, many of which end in the middle of a record.
  for (int i = 0; i < 1000; ++i) {
    log += "1.0 1 c TCP_MISS/200 100 GET http://h/" + std::to_string(i) + " - D/h t\n";
  }
  // The writer needs a process of its own and must be started first: opening a pipe for writing
  // waits for a reader, and opening it for reading waits for a writer.
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    std::size_t at = 0;
    while (fd >= 0 && at < log.size()) {
      const std::size_t piece = std::min<std::size_t>(1500, log.size() - at);
      // A short write counts as a failure too. The exit status tells what went wrong: 2 for a
      // write, 3 for the open.
      if (::write(fd, log.data() + at, piece) != static_cast<ssize_t>(piece)) {
        _exit(2);
      }
      at += piece;
      ::usleep(2000);
    }
    _exit(fd >= 0 ? 0 : 3);
  }
  const Child::Result r = run_program(kReport, {first, fifo}, "");
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  // If the program closed the pipe early, SIGPIPE would kill the writer and WIFEXITED would be
  // false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // no SIGPIPE
  EXPECT_EQ(0, r.exit_status) << r.err;
  // The pipe is the second input, so it is already open while first.log is being read; all 1000
  // records must still arrive.
  EXPECT_NE(std::string::npos, r.out.find("  " + fifo + ": 1000 records, 0 malformed\n")) << r.out;
}

// The search tunnels split by where they end: brenvik-rewrite sends
// Google's to its SafeSearch address; Yahoo's nothing filters without
// SSL-bump.
TEST(ReportProgram, SearchTunnelsByReach) {
  // Four tunnels: the two Google search hosts make the 2 that SafeSearch can reach, and Yahoo with
  // mail.google.com makes the 2 out of reach. A Google host that is not a search host must not be
  // counted with the first two.
  const std::string log =
      "1.0 5 c TCP_TUNNEL/200 900 CONNECT www.google.com:443 - HIER_DIRECT/h -\n"
      "1.0 5 c TCP_TUNNEL/200 900 CONNECT www.google.de:443 - HIER_DIRECT/h -\n"
      "1.0 5 c TCP_TUNNEL/200 900 CONNECT search.yahoo.com:443 - HIER_DIRECT/h -\n"
      "1.0 5 c TCP_TUNNEL/200 900 CONNECT mail.google.com:443 - HIER_DIRECT/h -\n";
  const Child::Result r = run_program(kReport, {"-"}, log);
  EXPECT_EQ(0, r.exit_status) << r.err;
  // Compared as one block, so the order of the lines, their columns and the rule names under them
  // are checked together.
  const std::string want =
      "    to SafeSearch                    2   sent by brenvik-rewrite to the engine's SafeSearch "
      "address\n"
      "                                         google_tunnel 2\n"
      "    out of reach                     2   Yahoo, Ask, other hosts: unfiltered without "
      "SSL-bump\n";
  EXPECT_NE(std::string::npos, r.out.find(want)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("yahoo_safe 1")) << r.out;
}

}  // namespace
