#include "helperkit/squid27_loop.h"

#include <unistd.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "testing/memory_file.h"

using namespace std::string_literals;

namespace {

// A chain that shows what it received: "<url>", built in the buffer it is
// lent.
class EchoChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view url, std::string buffer) const override {
    buffer.assign("<").append(url).append(">");
    return Rewrite{"echo", true, std::move(buffer)};
  }
};

// A chain that leaves every URL unchanged.
class UnchangedChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view, std::string) const override { return Rewrite{}; }
};

std::string run_loop(const std::string& input, const RewriteChain& chain) {
  const int in = memory_file(input);
  const int out = memory_file();
  run_squid27_loop(in, out, chain);
  std::string got = memory_file_contents(out);
  close(in);
  close(out);
  return got;
}

struct LoopCase {
  std::string input;
  std::string want;
};

TEST(RequestLoop, CutGateAndReplies) {
  // clang-format off
  const LoopCase cases[] = {
      // the URL is cut at the first space
      {"http://h/x 10.0.0.1/- - GET\n",        "<http://h/x>\n"},
      {"http://h/x\n",                          "<http://h/x>\n"},
      {"http://\n",                             "<http://>\n"},
      // a last line without a newline is answered
      {"http://h/x",                            "<http://h/x>\n"},
      // tabs, CR and NUL stay in the URL; a CR before a space goes with the fields
      {"http://h/x\tfield\n",                   "<http://h/x\tfield>\n"},
      {"http://h/x\r\n",                        "<http://h/x\r>\n"},
      {"http://h/x extra\r\n",                  "<http://h/x>\n"},
      {"http://h/\0x y\n"s,                     "<http://h/\0x>\n"s},
      // pass-through: answered unchanged, the run goes on
      {"https://h/x 1.2.3.4\nhttp://h/y\n",     "https://h/x\n<http://h/y>\n"},
      {"ftp://h/x\nhttp://h/y\n",               "ftp://h/x\n<http://h/y>\n"},
      // stop: answered unchanged, later lines never read
      {"HTTP://h/x\nhttp://h/y\n",              "HTTP://h/x\n"},
      {"Http://h/x\nhttp://h/y\n",              "Http://h/x\n"},
      {"https:/\nhttp://h/y\n",                 "https:/\n"},
      {"gopher://h/\nhttp://h/y\n",             "gopher://h/\n"},
      {"\nhttp://h/y\n",                        "\n"},
      {" http://h/y\nhttp://h/z\n",             "\n"},
      {"42 http://h/y\nhttp://h/z\n",           "42\n"},
      {"http:/\nhttp://h/z\n",                  "http:/\n"},
      {"ftp:/\n",                               "ftp:/\n"},
      // one reply per line, in order
      {"http://a/1\nhttps://b/2\nhttp://c/3\n", "<http://a/1>\nhttps://b/2\n<http://c/3>\n"},
      {"",                                      ""},
  };
  // clang-format on
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, run_loop(c.input, EchoChain()));
  }
}

TEST(RequestLoop, UnchangedRepliesAreTheUrl) {
  EXPECT_EQ("http://h/x\r\nhttp://h/y\n",
            run_loop("http://h/x\r\nhttp://h/y z\n", UnchangedChain()));
}

TEST(VersionSwitch, FirstTwoBytesOfTheFirstArgument) {
  struct Case {
    std::vector<const char*> args;
    bool want;
  };
  const Case cases[] = {
      {{"prog"}, false},
      {{"prog", "-v"}, true},
      {{"prog", "-version"}, true},
      {{"prog", "-vx"}, true},
      {{"prog", "-V"}, false},
      {{"prog", "--v"}, false},
      {{"prog", "v"}, false},
      {{"prog", "-"}, false},
      {{"prog", ""}, false},
      {{"prog", "-x", "-v"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(c.want, is_version_switch(static_cast<int>(c.args.size()), c.args.data()));
  }
}

}  // namespace
