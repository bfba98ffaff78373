// vandrel-storeid and brenvik-rewrite with rule files, run as Squid (or an
// administrator) runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

using namespace std::string_literals;

namespace {

const std::string kStoreId = VANDREL_STOREID_PATH;
const std::string kRewrite = BRENVIK_REWRITE_PATH;

class RuleFilePrograms : public ::testing::Test {
 protected:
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
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--rules", bad}, {"-d", "--rules=" + bad}, {"--rules", bad, "--explain"}}) {
    SCOPED_TRACE(args[0]);
    const Child::Result r = run_without_input(kStoreId, args);
    EXPECT_FALSE(r.timed_out);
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
  const std::string good = write("good.rules", kStoreRules);
  const std::string other = write("other.rules", "x\thttp://x/\n");
  const std::string bad = write("bad.rules", "x y\n");
  const std::string runaway = write("runaway.rules", "^http:\\/\\/h\\/(a+)+b$\thttp://k/\n");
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
  mkdir(folder.c_str(), 0700);
  const std::string unreadable = write("unreadable.rules", kStoreRules);
  chmod(unreadable.c_str(), 0);
  struct Case {
    std::vector<std::string> args;
    std::string problems;  // "P" stands for the program's name
  };
  // clang-format off
  std::vector<Case> cases = {
      {{"--rules", bad}, bad + ":3: regular expression \"bad(regex\": missing closing parenthesis at offset 9\n"},
      {{"--rules", dir_.path() + "/none.rules"}, dir_.path() + "/none.rules:0: cannot read the file: No such file or directory\n"},
      {{"--rules", folder}, folder + ":0: cannot read the file: Is a directory\n"},
      {{"--rules", "/dev/zero"}, "/dev/zero:0: the file is larger than 8 MiB, more than a rule file holds\n"},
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
      for (std::size_t at; (at = problems.find("P: ")) != std::string::npos;) {
        problems.replace(at, 1, p.name);
      }
      const Child::Result r = run_program(*p.program, c.args, input);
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
  EXPECT_EQ("5 ERR\n6 OK store-id=\"http://files.squid.internal/pub/c\" rule_=files_mirror\n",
            alone.out);
  EXPECT_EQ(
      "vandrel-storeid: request \"5 http://a0.twimg.com/profile_images/1/me.jpg\" rule - reply 5 "
      "ERR\n"
      "vandrel-storeid: request \"6 http://mirror2.files.example/pub/c\" rule files_mirror reply 6 "
      "OK "
      "store-id=\"http://files.squid.internal/pub/c\" rule_=files_mirror\n",
      alone.err);
  const Child::Result explain =
      run_program(kStoreId, {"--explain", "--rules", rules}, "http://h/x\n");
  EXPECT_EQ("http://h/x\tstore.rules:4\tOK store-id=\"http://k/x\" rule_=store.rules:4\n",
            explain.out);
}

TEST_F(RuleFilePrograms, RewritesFromTheFile) {
  const std::string first = write("first.rules",
                                  "^http:\\/\\/search\\.example\\/\\?q=(\\w+)$\thttp://"
                                  "search.example/?q=$1&safe=1\tsearch_safe\n");
  const std::string second = write("second.rules",
                                   "^http:\\/\\/www\\.google\\.com\\/search\\?q=(\\w+)\thttp://"
                                   "www.google.com/search?q=$1&safe=active\n");
  const Child::Result r = run_program(kRewrite, {"--rules", first, "--rules", second},
                                      "1 http://search.example/?q=cats 10.0.0.7/- - GET\n"
                                      "2 https://search.example/?q=cats\n"
                                      "3 http://www.google.com/search?q=cats\n"
                                      "4 http://www.bing.com/search?q=cats\n");
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "1 OK rewrite-url=\"http://search.example/?q=cats&safe=1\" rule_=search_safe\n"
      "2 OK rewrite-url=\"https://search.example/?q=cats&safe=1\" rule_=search_safe\n"
      "3 OK rewrite-url=\"http://www.google.com/search?q=cats&safe=active\" rule_=second.rules:1\n"
      "4 OK rewrite-url=\"http://www.bing.com/search?q=cats&ADLT=STRICT&filt=all\" "
      "rule_=bing_safe\n",
      r.out);
  EXPECT_EQ("", r.err);
}

}  // namespace
