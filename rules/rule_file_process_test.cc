// vandrel-storeid and brenvik-rewrite with rule files, run as Squid (or an
// administrator) runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

using namespace std::string_literals;

namespace {

// Both paths come from macros that the build has to define, since the tests start the real
// programs. Tables below point at these two constants, and one test tells the programs apart by
// address.
const std::string kStoreId = VANDREL_STOREID_PATH;
const std::string kRewrite = BRENVIK_REWRITE_PATH;

// Runs `program` as the proxy starts it: one socket as its standard input
// and output (standard error a file), `input` sent and the socket's
// sending side shut, then everything it answers read to the end.
Child::Result run_under_proxy(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input) {
  int pair[2];
  // The close-on-exec flag removes both original ends from the started program. The copies that
  // dup2 makes on 0 and 1 do not carry the flag and stay open.
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  char err_name[] = "/tmp/proxy-err.XXXXXX";
  const int err = mkstemp(err_name);
  // Unlinked at once: the file lives on through its descriptor and nothing stays behind in /tmp,
  // even when a test fails.
  unlink(err_name);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    // The pointers lead into the strings of the vector above, which must not change from here on.
    // All of this is built before the fork, so that the child only has to call dup2 and execv.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers and buffered
    // output that the child inherited from the test program.
    _exit(127);
  }
  // While this process held a copy of the program's end, the reading loop below would never see
  // the end of the replies.
  close(pair[1]);
  Child::Result result;
  // The input goes out in one write before any reply is read, which suits the short requests used
  // here.
  EXPECT_EQ(static_cast<ssize_t>(input.size()), write(pair[0], input.data(), input.size()));
  // Shuts only the sending direction: the program sees the end of its input, while its replies can
  // still come back.
  shutdown(pair[0], SHUT_WR);
  char block[4096];
  for (ssize_t n; (n = read(pair[0], block, sizeof block)) > 0;) {
    result.out.append(block, static_cast<std::size_t>(n));
  }
  close(pair[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, which no real exit status equals.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The child's descriptor shares its file offset with this one, so the offset stands behind what
  // the program wrote and has to go back to the start.
  lseek(err, 0, SEEK_SET);
  for (ssize_t n; (n = read(err, block, sizeof block)) > 0;) {
    result.err.append(block, static_cast<std::size_t>(n));
  }
  close(err);
  return result;
}

class RuleFilePrograms : public ::testing::Test {
 protected:
  // Returns the path of the new file, which the tests pass as an argument. Inside the tests this
  // name hides the system call that run_under_proxy uses.
  std::string write(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes);
  }

  // Runs `program` with `args` as a person does, from a terminal, with a
  // request waiting on its open standard input, which it must not read
  // (a problem ends the program; under the proxy it would not, see
  // ProblemsUnderTheProxy).
  static Child::Result run_without_input(const std::string& program,
                                         const std::vector<std::string>& args,
                                         bool terminal = true) {
    Child child(program, args, nullptr, terminal);
    child.send("1 http://i1.ytimg.com/vi/a/b.jpg\n");
    // The input stays open, so a program that went on to read requests would run into the time
    // limit and show as timed_out instead of ending by itself.
    return child.finish(5000, /*close_stdin=*/false);
  }

  TempDir dir_;
};

// Two hosts give one key; one rule overrides a built-in one.
const char kStoreRules[] =
    "# test rules\n"
    "^http:\\/\\/(?:cdn1|mirror2)\\.files\\.example\\/(pub\\/[^?]+)\thttp://files.squid.internal/"
    "$1\tfiles_mirror\n"
    "^http:\\/\\/i\\d\\.ytimg\\.com\\/vi\\/([\\w-]+)\\/\thttp://yt.squid.internal/$1\n"
    "^http:\\/\\/h\\/(.*)\thttp://k/$1\n";

TEST_F(RuleFilePrograms, ProblemsStopTheProgramBeforeAnyRequest) {
  const std::string bad = write("bad.rules", "# fine\nno tab here\n(a)\tk/$2\n^(\tk\tnamed\n");
  // The file is given as a word of its own, joined with "=", and beside other options; the outcome
  // must be the same each time.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--rules", bad}, {"-d", "--rules=" + bad}, {"--rules", bad, "--explain"}}) {
    SCOPED_TRACE(args[0]);
    const Child::Result r = run_without_input(kStoreId, args);
    EXPECT_FALSE(r.timed_out);
    // Status 1 stands for a problem in a rule file; the usage errors in the next test end with 2.
    EXPECT_EQ(1, r.exit_status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(
        bad +
            ":2: no tab between the regular expression and the template (columns are separated by "
            "tabs)\n" +
            bad +
            ":3: template \"k/$2\": $2 names group 2, but the regular expression has 1 group\n" +
            bad + ":4: regular expression \"^(\": missing closing parenthesis at offset 2\n",
        r.err);
  }
  const Child::Result missing =
      run_without_input(kRewrite, {"--rules", dir_.path() + "/none.rules"});
  EXPECT_EQ(1, missing.exit_status);
  EXPECT_EQ(dir_.path() + "/none.rules:0: cannot read the file: No such file or directory\n",
            missing.err);
}

TEST_F(RuleFilePrograms, Check) {
  // Beside its comment line this text holds three rules, hence "3 rules" in the expected output,
  // against "1 rule" for the next file.
  const std::string good = write("good.rules", kStoreRules);
  const std::string other = write("other.rules", "x\thttp://x/\n");
  const std::string bad = write("bad.rules", "x y\n");
  const std::string runaway = write("runaway.rules", "^http:\\/\\/h\\/(a+)+b$\thttp://k/\n");
  // In the case with a bad file before a good one, the good file is still counted on standard
  // output, although the status is 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--check", "--rules", good}, 0, "3 rules from " + good + "\n", ""},
      {{"--rules", good, "--rules=" + other, "--check", "--no-builtin"},
       0,
       "3 rules from " + good + "\n1 rule from " + other + "\n",
       ""},
      {{"--check", "--rules", bad, "--rules", good},
       1,
       "3 rules from " + good + "\n",
       bad + ":1: no tab between the regular expression and the template (columns are separated by "
             "tabs)\n"},
      // a rule that runs away on a crafted URL: a warning, status 0
      {{"--check", "--rules", runaway},
       0,
       "1 rule from " + runaway + "\n",
       runaway +
           ":1: warning: rule runaway.rules:1 cannot be decided on a crafted URL of 41 bytes (the "
           "rule's match limit): \"http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!b\" (a request like it "
           "gets the answer of an undecided rule)\n"},
      // usage errors
      {{"--check"},
       2,
       "",
       "vandrel-storeid: --rules FILE is needed with \"--check\" (try --help)\n"},
      {{"--no-builtin"},
       2,
       "",
       "vandrel-storeid: --rules FILE is needed with \"--no-builtin\" (try --help)\n"},
      {{"--rules"}, 2, "", "vandrel-storeid: a file name must follow \"--rules\" (try --help)\n"},
      {{"--rule", good}, 2, "", "vandrel-storeid: unknown argument \"--rule\" (try --help)\n"},
  };
  for (const auto& c : cases) {
    // With --check a problem ends the program from a terminal and from a
    // pipe alike; without it, from a terminal.
    const bool checked = std::find(c.args.begin(), c.args.end(), "--check") != c.args.end();
    for (bool terminal : {true, false}) {
      // Started from a pipe without --check, the program would not exit but answer requests, as
      // ProblemsUnderTheProxy shows.
      if (!checked && !terminal) {
        continue;
      }
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + (terminal ? " (terminal)" : " (pipe)"));
      const Child::Result r = run_without_input(kStoreId, c.args, terminal);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(c.status, r.exit_status);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(c.err, r.err);
    }
  }
  // Help goes to standard output and needs no rule file.
  const Child::Result help = run_without_input(kRewrite, {"--help"});
  EXPECT_NE(std::string::npos, help.out.find("--rules FILE")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("--check")) << help.out;
}

// Started by the proxy (standard input a pipe), neither program exits for a
// file or an option it cannot use: every problem on standard error, a line
// saying what it does instead, and every request answered -- store IDs ERR
// (no built-in key replaces a file's), searches by the built-in SafeSearch
// rules -- each reply naming the state.
TEST_F(RuleFilePrograms, ProblemsUnderTheProxy) {
  const std::string good = write("good.rules", kStoreRules);
  const std::string bad =
      write("bad.rules", "# one\n^http:\\/\\/h\\/\thttp://k/\nbad(regex\thttp://x/$1\n");
  const std::string folder = dir_.path() + "/folder.rules";
  // A folder can be opened for reading, so it is the check on the open descriptor that has to
  // refuse it.
  mkdir(folder.c_str(), 0700);
  const std::string unreadable = write("unreadable.rules", kStoreRules);
  // Without any permission bits the open itself fails, unless the test runs as root.
  chmod(unreadable.c_str(), 0);
  // Each problem text must be the very start of standard error. For "--rule" two lines are
  // expected, because the file name after an unknown option is read as an argument too.
  struct Case {
    std::vector<std::string> args;
    std::string problems;  // "P" stands for the program's name
  };
  // clang-format off
  std::vector<Case> cases = {
      {{"--rules", bad}, bad + ":3: regular expression \"bad(regex\": missing closing parenthesis at offset 9\n"},
      {{"--rules", dir_.path() + "/none.rules"}, dir_.path() + "/none.rules:0: cannot read the file: No such file or directory\n"},
      {{"--rules", folder}, folder + ":0: cannot read the file: Is a directory\n"},
      {{"--rules", "/dev/zero"}, "/dev/zero:0: not a regular file (a character device), which could hold the program; name a regular file\n"},
      {{"--rules", "/dev/ptmx"}, "/dev/ptmx:0: not a regular file (a character device), which could hold the program; name a regular file\n"},
      {{"--rule", good}, "P: unknown argument \"--rule\" (try --help)\nP: unknown argument \"" + good + "\" (try --help)\n"},
      {{"-d", "--rules"}, "P: a file name must follow \"--rules\" (try --help)\n"},
  };
  // clang-format on
  if (geteuid() != 0) {  // root reads it all the same
    cases.push_back(
        {{"--rules", unreadable}, unreadable + ":0: cannot read the file: Permission denied\n"});
  }
  const std::string input =
      "1 http://www.google.com/search?q=a\n"
      "2 http://cdn1.files.example/pub/a.iso?x=1\n"
      "3 http://i1.ytimg.com/vi/7f3a/hqdefault.jpg\n"
      "4 http://h/\n"
      "5 www.example.com:443 10.0.0.7/- - CONNECT\n";
  const struct {
    const std::string* program;
    std::string name;
    std::string replies;
    std::string instead;
  } programs[] = {
      {&kStoreId, "vandrel-storeid",
       "1 ERR rule_=emergency\n2 ERR rule_=emergency\n3 ERR rule_=emergency\n4 ERR "
       "rule_=emergency\n5 ERR rule_=emergency\n",
       "every request is answered ERR (each URL keeps its own store key; no file rule's key is "
       "replaced by a built-in one)"},
      {&kRewrite, "brenvik-rewrite",
       "1 OK rewrite-url=\"http://www.google.com/search?q=a&safe=strict\" "
       "rule_=emergency.google_safe\n2 ERR rule_=emergency\n3 ERR rule_=emergency\n4 ERR "
       "rule_=emergency\n5 ERR rule_=emergency\n",
       "requests are answered by the built-in SafeSearch rules alone, without rule files"},
  };
  for (const auto& p : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.name + " " + c.args.back());
      std::string problems = c.problems;
      // Only the letter is replaced, not the colon. The names put in hold no "P: ", so the loop
      // comes to an end.
      for (std::size_t at; (at = problems.find("P: ")) != std::string::npos;) {
        problems.replace(at, 1, p.name);
      }
      const Child::Result r = run_program(*p.program, c.args, input);
      // The status is 0 in spite of the problems, because the program answers to the end of its
      // input.
      EXPECT_EQ(0, r.exit_status);
      EXPECT_EQ(p.replies, r.out);
      // (with -d, one line per request follows)
      EXPECT_TRUE(r.err.starts_with(
          problems + p.name +
          ": emergency mode: the options or rule files above cannot be used, so " + p.instead +
          "; every reply is marked rule_=emergency. Fix them, check with \"" + p.name +
          " --check --rules FILE\", then reconfigure Squid.\n"))
          << r.err;
    }
  }
}

TEST_F(RuleFilePrograms, StoreIdsFromTheFileThenTheBuiltInChain) {
  const std::string rules = write("store.rules", kStoreRules);
  // Requests 1 and 2 differ in host and query but share one key, as the group stops before the
  // "?". Request 3 is https and still gets the key of a rule written for http. Request 5 fits no
  // file rule and falls to the built-in chain. Request 7 holds a zero byte, which the s suffix
  // keeps in the string; it gets ERR although the last rule covers its host. Request 8 has its
  // quote and backslash escaped in the reply.
  const std::string input =
      "1 http://cdn1.files.example/pub/a.iso?x=1 10.0.0.7/- - GET myip=10.0.0.1 myport=3128\n"
      "2 http://mirror2.files.example/pub/a.iso?y=2 10.0.0.7/- - GET\n"
      "3 https://cdn1.files.example/pub/b.iso\n"
      "4 http://i1.ytimg.com/vi/7f3a/hqdefault.jpg\n"
      "5 http://a0.twimg.com/profile_images/1/me.jpg\n"
      "6 http://www.example.com/\n"
      "7 http://h/a\0b\n"s
      "8 http://h/q\"\\%2F\n"
      "9 www.example.com:443 10.0.0.7/- - CONNECT\n";
  const Child::Result r = run_program(kStoreId, {"--rules", rules}, input);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "1 OK store-id=\"http://files.squid.internal/pub/a.iso\" rule_=files_mirror\n"
      "2 OK store-id=\"http://files.squid.internal/pub/a.iso\" rule_=files_mirror\n"
      "3 OK store-id=\"http://files.squid.internal/pub/b.iso\" rule_=files_mirror\n"
      "4 OK store-id=\"http://yt.squid.internal/7f3a\" rule_=store.rules:3\n"
      "5 OK store-id=\"http://youtube.thumbnail.vandrel/profile_images/1/me.jpg\" "
      "rule_=twitter_image\n"
      "6 ERR\n"
      "7 ERR\n"
      "8 OK store-id=\"http://k/q\\\"\\\\%2F\" rule_=store.rules:4\n"
      "9 ERR\n",
      r.out);
  EXPECT_EQ("", r.err);

  // Without the built-in chain, and with -d and --explain.
  const Child::Result alone = run_program(
      kStoreId, {"--no-builtin", "-d", "--rules", rules},
      "5 http://a0.twimg.com/profile_images/1/me.jpg\n6 http://mirror2.files.example/pub/c\n");
  // The same twimg URL that had a built-in key above now gets ERR.
  EXPECT_EQ("5 ERR\n6 OK store-id=\"http://files.squid.internal/pub/c\" rule_=files_mirror\n",
            alone.out);
  // With -d each request gives one line on standard error, with "-" in place of the rule when none
  // applied.
  EXPECT_EQ(
      "vandrel-storeid: request \"5 http://a0.twimg.com/profile_images/1/me.jpg\" rule - reply 5 "
      "ERR\n"
      "vandrel-storeid: request \"6 http://mirror2.files.example/pub/c\" rule files_mirror reply 6 "
      "OK "
      "store-id=\"http://files.squid.internal/pub/c\" rule_=files_mirror\n",
      alone.err);
  const Child::Result explain =
      run_program(kStoreId, {"--explain", "--rules", rules}, "http://h/x\n");
  // With --explain the input is a bare URL, and the output has three columns: URL, rule and the
  // reply it would get.
  EXPECT_EQ("http://h/x\tstore.rules:4\tOK store-id=\"http://k/x\" rule_=store.rules:4\n",
            explain.out);
}

TEST_F(RuleFilePrograms, RewritesFromTheFile) {
  // This expression is anchored at its end, so a URL that already carries more parameters is not
  // rewritten again by it.
  const std::string first = write("first.rules",
                                  "^http:\\/\\/search\\.example\\/\\?q=(\\w+)$\thttp://"
                                  "search.example/?q=$1&safe=1\tsearch_safe\n");
  const std::string second = write("second.rules",
                                   "^http:\\/\\/www\\.google\\.com\\/search\\?q=(\\w+)\thttp://"
                                   "www.google.com/search?q=$1&safe=active\n");
  // Request 2 comes in as https and its new URL is https too, although the template says http;
  // store IDs in the test above keep the template's scheme. Request 4 fits neither file and is
  // left to the built-in rules.
  const Child::Result r = run_program(kRewrite, {"--rules", first, "--rules", second},
                                      "1 http://search.example/?q=cats 10.0.0.7/- - GET\n"
                                      "2 https://search.example/?q=cats\n"
                                      "3 http://www.google.com/search?q=cats\n"
                                      "4 http://www.bing.com/search?q=cats\n");
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "1 OK rewrite-url=\"http://search.example/?q=cats&safe=1\" rule_=search_safe\n"
      "2 OK rewrite-url=\"https://search.example/?q=cats&safe=1\" rule_=search_safe\n"
      // The built-in filter on the file rule's reply too.
      "3 OK rewrite-url=\"http://www.google.com/search?q=cats&safe=active&safe=strict\" "
      "rule_=second.rules:1\n"
      "4 OK rewrite-url=\"http://www.bing.com/search?q=cats&ADLT=STRICT&filt=all\" "
      "rule_=bing_safe\n",
      r.out);
  EXPECT_EQ("", r.err);
}

}  // namespace

namespace {

// Started by the proxy (one socket for input and output), the options for a
// person are ignored, said once, and the helper answers; from a pipe they
// act as always.
TEST_F(RuleFilePrograms, OptionsForAPersonUnderTheProxy) {
  const std::string rules = write("r.rules", "^http:\\/\\/h\\/(.*)\thttp://k/$1\tmine\n");
  const std::string request = "1 http://h/a\n";
  // The options expected as ignored are listed in the order given, without --rules and its file,
  // which stay in force. The --version case has no rule file, so its URL gets a plain ERR.
  const struct {
    const std::string* program;
    std::vector<std::string> args;
    std::string ignored;
    std::string reply;
  } cases[] = {
      {&kStoreId, {"--check", "--rules", rules}, "--check",
       "1 OK store-id=\"http://k/a\" rule_=mine\n"},
      {&kRewrite, {"--rules", rules, "--explain"}, "--explain",
       "1 OK rewrite-url=\"http://k/a\" rule_=mine\n"},
      {&kRewrite, {"-h", "--rules", rules, "-v", "--check"}, "-h, -v, --check",
       "1 OK rewrite-url=\"http://k/a\" rule_=mine\n"},
      {&kStoreId, {"--version"}, "--version", "1 ERR\n"},
      // With a problem as well: emergency mode, not an exit.
      {&kRewrite, {"--check", "--no-builtin"}, "--check", "1 ERR rule_=emergency\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignored);
    const std::string name = c.program == &kStoreId ? "vandrel-storeid" : "brenvik-rewrite";
    // Input and output have to be a socket here, because that is what the program's message names
    // as the sign of the proxy.
    const Child::Result r = run_under_proxy(*c.program, c.args, request);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(c.reply, r.out);
    EXPECT_TRUE(r.err.starts_with(name +
                                  ": started by the proxy (standard input is a socket): " +
                                  c.ignored +
                                  " ignored, being options for a person; answering requests\n"))
        << r.err;
  }
  // From a pipe, --check and -v act as always.
  Child check(kStoreId, {"--check", "--rules", rules});
  // Nothing is sent: through a pipe --check reports on the file and exits with no need for a
  // request.
  const Child::Result checked = check.finish();
  EXPECT_EQ(0, checked.exit_status);
  EXPECT_EQ("1 rule from " + rules + "\n", checked.out);
  Child version(kRewrite, {"-v"});
  EXPECT_TRUE(version.finish().out.starts_with("brenvik-rewrite (cachehelpers "));
}

// A rule that cannot be decided never hides the administrator's own filter
// rule further down, a file rule cannot undo the built-in filter, and
// --no-builtin with no rule at all is emergency mode.
TEST_F(RuleFilePrograms, FileRulesCannotTakeFromTheFilter) {
  const std::string undecided =
      write("undecided.rules",
            "(\\w+)*\\.(mp4|flv)\\?(.*)\thttp://v/$1\n"
            "^(http://(www\\.)?duckduckgo\\.com/.*[?&]q=.*)$\t$1&kp=1\n");
  // This rule answers a search without any filter parameter; the expected replies still end in
  // "&safe=strict", with --no-builtin as well.
  const std::string undo = write("undo.rules", "^http://google\\.com/(.*)\thttp://www.google.com/$1\n");
  // A file of comments and blank lines parses without a problem but holds no rule, which together
  // with --no-builtin leaves nothing to answer with.
  const std::string empty = write("empty.rules", "# nothing yet\n\n");
  // The 34 letters can be divided by (\w+)* in 2^33 ways, and the "!" after them makes each
  // attempt from there fail before ".mp4?" is reached. The first rule is thus undecided, and the
  // answer has to come from the second.
  const std::string crafted = "http://duckduckgo.com/?q=x&t=" + std::string(34, 'a') + "!.mp4?";
  const struct {
    std::vector<std::string> args;
    std::string request;
    std::string reply;
  } cases[] = {
      {{"--rules", undecided}, crafted,
       "OK rewrite-url=\"" + crafted + "&kp=1\" rule_=undecided.rules:2\n"},
      {{"--rules", undo}, "http://google.com/search?q=x",
       "OK rewrite-url=\"http://www.google.com/search?q=x&safe=strict\" rule_=undo.rules:1\n"},
      {{"--no-builtin", "--rules", undo}, "http://google.com/search?q=x",
       "OK rewrite-url=\"http://www.google.com/search?q=x&safe=strict\" rule_=undo.rules:1\n"},
      {{"--no-builtin", "--rules", empty}, "http://www.google.com/search?q=x",
       "OK rewrite-url=\"http://www.google.com/search?q=x&safe=strict\" "
       "rule_=emergency.google_safe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.request);
    Child child(kRewrite, c.args);
    // The request has no leading number, so the reply begins directly with "OK".
    child.send(c.request + "\n");
    const Child::Result r = child.finish();
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(c.reply, r.out);
  }
  // The same options from a terminal end the program with status 1 instead of starting emergency
  // mode.
  const Child::Result nothing = run_without_input(kStoreId, {"--no-builtin", "--rules", empty});
  EXPECT_EQ(1, nothing.exit_status);
  EXPECT_EQ(empty +
                ":0: no rules in the rule files, and without the built-in rules (--no-builtin) "
                "nothing would answer a request\n",
            nothing.err);
}

// The review's costly rules: a crafted URL ends the file rules within the
// request's time; the search is still filtered by the built-in rules, a
// store ID is ERR; --check warns about both rules.
TEST_F(RuleFilePrograms, CraftedUrlsAreBoundedInTime) {
  std::string rules =
      "(?:\\w|\\.)+\\.googlevideo\\.com\\/videoplayback\\?.*[?&]id=([^&]+)\t"
      "http://googlevideo.squid.internal/$1\tgooglevideo\n";
  // With the googlevideo rule this makes 21 rules, each costly on the same URL, so a bound on a
  // single rule would not be enough to bound the request.
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    rules += "(?:\\w|\\.)+\\.cdn" + n + "\\.com\\/videoplayback\\?.*[?&]id=([^&]+)\thttp://cdn" +
             n + ".squid.internal/$1\tcdn" + n + "\n";
  }
  const std::string file = write("video.rules", rules);
  std::string url = "http://www.google.com/search?q=";
  // Gives 7800 bytes that (?:\w|\.)+ accepts. Trying every start against the rest of the run takes
  // about 7800 x 7800 / 2, or 30 million, steps for one rule.
  for (int i = 0; i < 3900; ++i) {
    url += "a.";
  }
  url += "-.googlevideo.com/videoplayback?";
  // Each host text a rule looks for is present, but the "-" before it is outside the repeated set,
  // so no rule can match and each has to search in vain.
  for (int i = 1; i <= 20; ++i) {
    url += "-.cdn" + std::to_string(i) + ".com/videoplayback?";
  }
  url += "id=1";
  std::string requests;
  for (int i = 0; i < 5; ++i) {
    requests += std::to_string(i) + " " + url + "\n";
  }
  Child rewrite(kRewrite, {"--rules", file});
  rewrite.send(requests);
  const Child::Result r = rewrite.finish();
  EXPECT_EQ(0, r.exit_status);
  // Counts replies for all five requests; the text of only the first is compared below.
  EXPECT_EQ(5, std::count(r.out.begin(), r.out.end(), '\n'));
  // The built-in filter has to be applied although the file rules were given up, with the long URL
  // kept whole before "&safe=strict".
  EXPECT_TRUE(r.out.starts_with("0 OK status=307 url=\"" + url + "&safe=strict\" rule_=google_safe\n"))
      << r.out.substr(0, 200);
  EXPECT_NE(std::string::npos, r.err.find("(the request's matching time is spent); the built-in "
                                          "rules answered it"))
      << r.err;
  Child store(kStoreId, {"--rules", file});
  store.send(requests);
  // A store ID is not left to the built-in chain when the file rules are undecided: every request
  // gets ERR.
  EXPECT_EQ("0 ERR\n1 ERR\n2 ERR\n3 ERR\n4 ERR\n", store.finish().out);

  // Takes the first line alone, newline included, so googlevideo is rule 1 of the new file and
  // percent rule 2, as the warnings below expect.
  const std::string both = write("both.rules", rules.substr(0, rules.find('\n') + 1) +
                                                   "(?:a|%)*(?:#|!)\thttp://x/\tpercent\n");
  Child check(kRewrite, {"--check", "--rules", both});
  // The time allowed is far above the 5000 used for the short runs, since --check has to take both
  // costly rules to their limits.
  const Child::Result checked = check.finish(60000);
  // Warnings about costly rules leave the status at 0; the file stays usable.
  EXPECT_EQ(0, checked.exit_status);
  EXPECT_NE(std::string::npos, checked.err.find(both + ":1: warning: rule googlevideo cannot be decided"))
      << checked.err;
  EXPECT_NE(std::string::npos, checked.err.find(both + ":2: warning: rule percent cannot be decided"))
      << checked.err;
}

}  // namespace
