// The built vandrel-report, run as an administrator runs it.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "report/report_output.h"
#include "report/tally.h"
#include "report/test_files.h"
#include "testing/subprocess.h"

namespace {

const std::string kReport = VANDREL_REPORT_PATH;

const std::string kLog =
    "1700000001.000    120 10.0.0.1 TCP_MISS/200 5000 GET http://i1.ytimg.com/vi/AAA/hqdefault.jpg "
    "- "
    "HIER_DIRECT/192.0.2.1 image/jpeg\n"
    "1700000002.000    120 10.0.0.2 TCP_MISS/200 5100 GET http://i2.ytimg.com/vi/AAA/hqdefault.jpg "
    "- "
    "HIER_DIRECT/192.0.2.2 image/jpeg\n"
    "not a record\n";

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ReportProgram, ExitStatus) {
  ScratchFolder folder;
  const std::string log = folder.write("access.log", kLog);
  std::string whole_gz =
      ScratchFolder::read(folder.write_gzip("whole.gz", std::string(200000, 'x') + "\n"));
  const std::string cut_gz = folder.write("cut.gz", whole_gz.substr(0, whole_gz.size() / 2));
  const std::string missing = folder.path() + "/missing.log";
  const std::string not_json = folder.write("not.json", "{\"format\": \"something else\"}");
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
      {{"--merge", not_json},
       1,
       "",
       "vandrel-report: " + not_json + ": not a vandrel-report JSON report\n"},
      {{"--merge", missing}, 1, "", "vandrel-report: " + missing + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)"
                                : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Child::Result r = run_program(kReport, c.args, "");
    EXPECT_EQ(c.status, r.exit_status);
    if (c.out_starts.empty()) {
      EXPECT_EQ("", r.out);
    } else {
      EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out.substr(0, 200);
    }
    EXPECT_EQ(c.err, r.err);
  }
}

TEST(ReportProgram, InputsAndMerge) {
  ScratchFolder folder;
  // A gzip log and standard input, in that order: one proxy.
  const std::string gz = folder.write_gzip("access.log.1.gz", kLog);
  const Child::Result text = run_program(kReport, {gz, "-"}, kLog);
  ASSERT_EQ(0, text.exit_status) << text.err;
  EXPECT_EQ("", text.err);  // not a terminal: no progress
  EXPECT_NE(std::string::npos, text.out.find("  " + gz + ": 3 records, 1 malformed\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  (standard input): 3 records, 1 malformed\n"))
      << text.out;
  EXPECT_NE(std::string::npos, text.out.find("    " + gz + ":3: not a record\n")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("  gained hits                        1 "))
      << text.out;

  // --json parses, and merges: the same log as two proxies.
  const Child::Result json = run_program(kReport, {"--json", "-"}, kLog);
  ASSERT_EQ(0, json.exit_status) << json.err;
  Tally one;
  std::string error;
  ASSERT_TRUE(read_json_report(json.out, &one, &error)) << error;
  EXPECT_EQ(1u, one.totals().gained_hits);
  const std::string a = folder.write("a.json", json.out);
  const std::string b = folder.write("b.json", json.out);
  const Child::Result merged = run_program(kReport, {"--json", "--merge", a, b}, "");
  ASSERT_EQ(0, merged.exit_status) << merged.err;
  EXPECT_EQ("", merged.err);
  Tally both;
  ASSERT_TRUE(read_json_report(merged.out, &both, &error)) << error;
  const Summary s = both.summarize(kTopKeys, kSuspiciousShown);
  EXPECT_EQ(4u, s.totals.requests);
  EXPECT_EQ(2u, s.totals.gained_hits);  // one on each proxy
  EXPECT_EQ(2u, s.distinct_urls);       // the same two URLs
  EXPECT_EQ(1u, s.distinct_keys);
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
  if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) {
    return "openpty failed";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(side, 2);
    std::vector<char*> argv = {const_cast<char*>(kReport.c_str())};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(kReport.c_str(), argv.data());
    _exit(127);
  }
  ::close(side);
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // EIO once the program has closed its side
    }
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ::close(terminal);
  return shown;
}

TEST(ReportProgram, ProgressOnlyOnATerminal) {
  ScratchFolder folder;
  std::string log;
  write_access_log(kDefaultCorpusSeed, 150000, [&](std::string_view piece) { log.append(piece); });
  const std::string path = folder.write("big.log", log);
  const std::string shown = run_on_terminal({path});
  EXPECT_NE(std::string::npos, shown.find("\rvandrel-report: " + path + ": ")) << shown;
  EXPECT_NE(std::string::npos, shown.find(" records")) << shown;
  EXPECT_TRUE(shown.ends_with("\r")) << shown;  // the line is wiped at the end
  EXPECT_EQ(0u, count_lines(shown));

  const Child::Result piped = run_program(kReport, {path}, "");
  EXPECT_EQ(0, piped.exit_status);
  EXPECT_EQ("", piped.err);
}

}  // namespace
