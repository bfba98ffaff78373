// The program around the protocol, in process: which start is strict (exit
// statuses for a person) and which runs in emergency mode (the proxy's).
#include "helperkit/squid34_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/memory_file.h"
#include "testing/suffix_chain.h"

namespace {

// Rules of a file: every URL gets the file's key.
class FileChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view /*url*/, std::string buffer) const override {
    buffer.assign("http://file/");
    return Rewrite{"file_rule", true, std::move(buffer)};
  }
};

// Files named "good*" load; any other name is a problem on its line 1.
std::unique_ptr<RewriteChain> fake_loader(std::span<const std::string_view> files,
                                          const Squid34Program& /*program*/, bool /*builtin*/,
                                          bool /*check*/, std::string* report,
                                          std::string* errors) {
  bool good = true;
  for (std::string_view file : files) {
    if (file.starts_with("good")) {
      report->append("1 rule from ").append(file).push_back('\n');
    } else {
      errors->append(file).append(":1: broken\n");
      good = false;
    }
  }
  return good ? std::make_unique<FileChain>() : nullptr;
}

// The built-in chain: every URL gets the filter's suffix.
const SuffixChain kBuiltin("safe", "&safe");
const Squid34Program kKeys{.name = "keys",
                           .protocol = {.reply_key = "store-id"},
                           .builtin = kBuiltin,
                           .emergency = nullptr,
                           .emergency_answers = "every request is answered ERR"};
const Squid34Program kFilter{.name = "filter",
                             .protocol = {.reply_key = "rewrite-url"},
                             .builtin = kBuiltin,
                             .emergency = &kBuiltin,
                             .emergency_answers = "the built-in rules answer"};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the program with `args` on one request, its input a terminal or a
// memory file (as a pipe from the proxy is: not a terminal).
Outcome run(const Squid34Program& program, std::vector<const char*> args, bool terminal) {
  std::vector<const char*> argv = {"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  int in = -1;
  int other_end = -1;
  if (terminal) {
    other_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_LE(0, other_end);
    grantpt(other_end);
    unlockpt(other_end);
    in = open(ptsname(other_end), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    in = memory_file("1 http://h/a\n");
  }
  const int out = memory_file();
  const int err = memory_file();
  Outcome result;
  result.status = run_squid34_program(static_cast<int>(argv.size()), argv.data(), in, out, err,
                                      program, fake_loader);
  result.out = memory_file_contents(out);
  result.err = memory_file_contents(err);
  close(in);
  close(out);
  close(err);
  if (other_end >= 0) {
    close(other_end);
  }
  return result;
}

std::string emergency_line(const Squid34Program& program) {
  return std::string(program.name) +
         ": emergency mode: the options or rule files above cannot be used, so " +
         std::string(program.emergency_answers) +
         "; every reply is marked rule_=emergency. Fix them, check with \"" +
         std::string(program.name) + " --check --rules FILE\", then reconfigure Squid.\n";
}

TEST(Squid34Program, ProblemsFromATerminalOrWithCheckEndTheProgram) {
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string out;
    std::string err;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"--rules", "bad"},                      1, "", "bad:1: broken\n"},
      {{"--rules", "good", "--rules", "bad"},   1, "", "bad:1: broken\n"},
      {{"--rule", "good"},                      2, "", "keys: unknown argument \"--rule\" (try --help)\n"},
      {{"--rules"},                             2, "", "keys: a file name must follow \"--rules\" (try --help)\n"},
      {{"--no-builtin"},                        2, "", "keys: --rules FILE is needed with \"--no-builtin\" (try --help)\n"},
      {{"-x", "--rules", "bad", "-y"},          2, "", "keys: unknown argument \"-x\" (try --help)\n"},
      {{"-x", "-h"},                            2, "", "keys: unknown argument \"-x\" (try --help)\n"},
  };
  // --check is strict from a pipe as well
  const std::vector<Case> check_cases = {
      {{"--check", "--rules", "bad"},           1, "", "bad:1: broken\n"},
      {{"--check", "--rules", "good"},          0, "1 rule from good\n", ""},
      {{"--check"},                             2, "", "keys: --rules FILE is needed with \"--check\" (try --help)\n"},
      {{"--check", "--rule", "good"},           2, "", "keys: unknown argument \"--rule\" (try --help)\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = run(kKeys, c.args, /*terminal=*/true);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  for (bool terminal : {true, false}) {
    for (const Case& c : check_cases) {
      SCOPED_TRACE(c.err + (terminal ? " (terminal)" : " (pipe)"));
      const Outcome r = run(kKeys, c.args, terminal);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(c.err, r.err);
    }
  }
}

// Under the proxy: every problem once, the emergency line, then every
// request answered by the program's emergency chain (none: ERR), the state
// named in every reply. No file is used, not even a good one.
TEST(Squid34Program, ProblemsUnderTheProxyGiveEmergencyMode) {
  struct Case {
    std::vector<const char*> args;
    std::string problems;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"--rules", "bad"},                      "bad:1: broken\n"},
      {{"--rules", "good", "--rules", "bad2"},  "bad2:1: broken\n"},
      {{"--rule", "good"},                      "P: unknown argument \"--rule\" (try --help)\nP: unknown argument \"good\" (try --help)\n"},
      {{"--rules", "good", "--bogus"},          "P: unknown argument \"--bogus\" (try --help)\n"},
      {{"-x", "--rules", "bad", "-y"},          "P: unknown argument \"-x\" (try --help)\nP: unknown argument \"-y\" (try --help)\nbad:1: broken\n"},
      {{"--rules"},                             "P: a file name must follow \"--rules\" (try --help)\n"},
      {{"--no-builtin"},                        "P: --rules FILE is needed with \"--no-builtin\" (try --help)\n"},
  };
  // clang-format on
  for (const Squid34Program* program : {&kKeys, &kFilter}) {
    const std::string reply = program->emergency == nullptr
                                  ? "1 ERR rule_=emergency\n"
                                  : std::string("1 OK ") +
                                        std::string(program->protocol.reply_key) +
                                        "=\"http://h/a&safe\" rule_=emergency.safe\n";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.problems);
      std::string problems = c.problems;
      for (std::size_t at; (at = problems.find("P: ")) != std::string::npos;) {
        problems.replace(at, 1, program->name);
      }
      const Outcome r = run(*program, c.args, /*terminal=*/false);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(reply, r.out);
      EXPECT_EQ(problems + emergency_line(*program), r.err);
    }
  }
  // -d still shows each request; a good start is not marked.
  const Outcome debug = run(kKeys, {"-d", "--rules", "bad"}, false);
  EXPECT_EQ("1 ERR rule_=emergency\n", debug.out);
  EXPECT_TRUE(
      debug.err.ends_with("keys: request \"1 http://h/a\" rule - reply 1 ERR rule_=emergency\n"))
      << debug.err;
  EXPECT_EQ("1 OK store-id=\"http://file/\" rule_=file_rule\n",
            run(kKeys, {"--rules", "good"}, false).out);
  // -h and -v are answered as always.
  EXPECT_EQ(0, run(kKeys, {"-h", "--rule"}, false).status);
}

}  // namespace
