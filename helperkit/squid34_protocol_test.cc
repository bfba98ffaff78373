#include "helperkit/squid34_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/squid34_program.h"
#include "testing/memory_file.h"
#include "testing/squid34_replies.h"
#include "testing/suffix_chain.h"

using namespace std::string_literals;

namespace {

// A chain that changes every URL into itself with a mark, so that the
// reply shows exactly what the chain received.
const SuffixChain kMarkingChain("mark", "#");
// A chain that returns the URL itself as its changed reply: the quoting
// tests control every byte of the value through the request.
const SuffixChain kEchoChain("echo", "");
const Squid34Program kMarking{
    .name = "marking", .protocol = {.reply_key = "store-id"}, .builtin = kMarkingChain};
const Squid34Program kEcho{.name = "echo",
                           .protocol = {.reply_key = "rewrite-url", .answer_https = true},
                           .builtin = kEchoChain};

// Reads a quoted value as Squid's helper reply parser reads it: inside the
// quotes a backslash takes the next byte literally, except that "\n" and
// "\r" stand for LF and CR. Returns the value and moves `*rest` past it.
std::string read_quoted(std::string_view* rest) {
  std::string value;
  EXPECT_TRUE(rest->starts_with('"')) << *rest;
  std::size_t i = 1;
  for (; i < rest->size() && (*rest)[i] != '"'; ++i) {
    char c = (*rest)[i];
    EXPECT_NE('\0', c);
    if (c == '\\' && i + 1 < rest->size()) {
      c = (*rest)[++i];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    value.push_back(c);
  }
  EXPECT_LT(i, rest->size()) << "no closing quote";
  rest->remove_prefix(i + 1);
  return value;
}

TEST(Squid34Loop, ChannelIdsAndRequestShapes) {
  expect_replies(kMarking, {
      // no channel-ID: answered without one (concurrency=0)
      {"http://h/a 10.0.0.1/- - GET\n",           "OK store-id=\"http://h/a#\" rule_=mark\n"},
      {"http://h/a\n",                             "OK store-id=\"http://h/a#\" rule_=mark\n"},
      // a channel-ID is echoed verbatim, whatever its size
      {"0 http://h/a\n",                           "0 OK store-id=\"http://h/a#\" rule_=mark\n"},
      {"18446744073709551615 http://h/a x y\n",    "18446744073709551615 OK store-id=\"http://h/a#\" rule_=mark\n"},
      {"123456789012345678901234567890123 http://h/a\n",
       "123456789012345678901234567890123 OK store-id=\"http://h/a#\" rule_=mark\n"},
      {"007 http://h/a\n",                         "007 OK store-id=\"http://h/a#\" rule_=mark\n"},
      // not a channel-ID: the token is the URL, which is no http URL
      {"12\n",                                     "ERR\n"},
      {"1a http://h/a\n",                          "ERR\n"},
      {"-1 http://h/a\n",                          "ERR\n"},
      {"12\thttp://h/a\n",                         "ERR\n"},
      {" 12 http://h/a\n",                         "ERR\n"},
      // a channel-ID and nothing, or a second number
      {"12 \n",                                    "12 ERR\n"},
      {"12 34 http://h/a\n",                       "12 ERR\n"},
      {"12  http://h/a\n",                         "12 ERR\n"},
      // CONNECT, empty lines, other schemes: ERR, and the helper reads on
      {"5 www.example.com:443 10.0.0.1/- - CONNECT\n6 http://h/b\n",
       "5 ERR\n6 OK store-id=\"http://h/b#\" rule_=mark\n"},
      {"\n\nhttp://h/b\n",                         "ERR\nERR\nOK store-id=\"http://h/b#\" rule_=mark\n"},
      {"ftp://h/x\nHTTP://h/x\ngopher://h/\nhttps:/\nhttp:/\nhttp://h/b\n",
       "ERR\nERR\nERR\nERR\nERR\nOK store-id=\"http://h/b#\" rule_=mark\n"},
      // the https twin: the chain sees http://; a store key is used as it is
      {"3 https://h/a?x=1 10.0.0.1/- - GET\n",     "3 OK store-id=\"http://h/a?x=1#\" rule_=mark\n"},
      {"https://\n",                               "OK store-id=\"http://#\" rule_=mark\n"},
      {"http://\n",                                "OK store-id=\"http://#\" rule_=mark\n"},
      // a last line without a newline is answered; no input, no output
      {"9 http://h/a",                             "9 OK store-id=\"http://h/a#\" rule_=mark\n"},
      {"",                                         ""},
  });
}

// A tunnel chain that answers "h:N" with "t:N" (a NUL in the target goes
// into the reply) and nothing else.
class TargetChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view url, std::string buffer) const override {
    buffer.clear();
    if (!url.starts_with("h:")) {
      return Rewrite{{}, false, std::move(buffer)};
    }
    buffer.assign("t").append(url.substr(1));
    return Rewrite{"tunnel", true, std::move(buffer)};
  }
};

// With a tunnel chain, every URL that is neither http nor https goes to it
// (as it is: no twin, no scheme); http and https URLs never do.
TEST(Squid34Loop, TunnelChain) {
  const TargetChain tunnels;
  Squid34Options options;
  options.tunnels = &tunnels;
  // clang-format off
  const std::vector<ReplyCase> cases = {
      {"5 h:443 10.0.0.1/- - CONNECT\n",          "5 OK store-id=\"t:443\" rule_=tunnel\n"},
      {"h:8443\n",                                "OK store-id=\"t:8443\" rule_=tunnel\n"},
      {"6 www.example.com:443 x - CONNECT\n",     "6 ERR\n"},
      {"7 http://h:80/a\n8 https://h:443/\n",     "7 OK store-id=\"http://h:80/a#\" rule_=mark\n"
                                                  "8 OK store-id=\"http://h:443/#\" rule_=mark\n"},
      {"\n9 \n",                                  "ERR\n9 ERR\n"},
      // a reply that would hold a NUL is ERR, as for the chain
      {"h:4\0x\n"s,                               "ERR\n"},
  };
  // clang-format on
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Squid34Output got = run_squid34_on(kMarking, c.input, options);
    EXPECT_EQ(c.want, got.out);
    EXPECT_EQ("", got.err);
  }
  // --explain and -d show the tunnel rule and reply.
  options.explain = true;
  options.debug = true;
  const Squid34Output got = run_squid34_on(kMarking, "1 h:443 x - CONNECT\n", options);
  EXPECT_EQ("h:443\ttunnel\t1 OK store-id=\"t:443\" rule_=tunnel\n", got.out);
  EXPECT_EQ("marking: request \"1 h:443 x - CONNECT\" rule tunnel reply 1 OK store-id=\"t:443\" rule_=tunnel\n",
            got.err);
}

TEST(Squid34Loop, HttpsAnswersKeepTheirScheme) {
  expect_replies(kEcho, {
      {"https://h/a\n",         "OK rewrite-url=\"https://h/a\" rule_=echo\n"},
      {"1 https://h/a b\n",     "1 OK rewrite-url=\"https://h/a\" rule_=echo\n"},
      {"http://h/a\n",          "OK rewrite-url=\"http://h/a\" rule_=echo\n"},
  });
}

TEST(Squid34Loop, QuotingAndAwkwardBytes) {
  expect_replies(kEcho, {
      // backslash and double quote are escaped, nothing else is
      {"http://h/a\"b\\c\n",                "OK rewrite-url=\"http://h/a\\\"b\\\\c\" rule_=echo\n"},
      {"http://h/\\n\\r\n",                 "OK rewrite-url=\"http://h/\\\\n\\\\r\" rule_=echo\n"},
      {"http://h/%2F%22?a=b&c\n",           "OK rewrite-url=\"http://h/%2F%22?a=b&c\" rule_=echo\n"},
      // a CR, a tab or another control byte stays in the URL and in the
      // quoted value, never last on the line
      {"http://h/a\r\n",                    "OK rewrite-url=\"http://h/a\r\" rule_=echo\n"},
      {"4 http://h/a\tb\x01\x7f\xff\n",     "4 OK rewrite-url=\"http://h/a\tb\x01\x7f\xff\" rule_=echo\n"},
      // a CR before a space goes with the extras
      {"http://h/a 1.2.3.4\r\n",            "OK rewrite-url=\"http://h/a\" rule_=echo\n"},
      // a NUL byte cannot reach Squid: ERR
      {"8 http://h/a\0b\nhttp://h/c\n"s,    "8 ERR\nOK rewrite-url=\"http://h/c\" rule_=echo\n"},
  });
}

TEST(Squid34Loop, EveryByteSurvivesSquidsReader) {
  // Each non-NUL, non-LF byte, alone and next to quotes and backslashes.
  for (int b = 1; b < 256; ++b) {
    if (b == '\n' || b == ' ') {
      continue;
    }
    const std::string url = "http://h/"s + static_cast<char>(b) + "\\\"" + static_cast<char>(b);
    SCOPED_TRACE(b);
    const Squid34Output got = run_squid34_on(kEcho, "77 " + url + "\n");
    std::string_view rest = got.out;
    ASSERT_TRUE(rest.starts_with("77 OK rewrite-url="));
    rest.remove_prefix(std::string_view("77 OK rewrite-url=").size());
    EXPECT_EQ(url, read_quoted(&rest));
    EXPECT_EQ(" rule_=echo\n", rest);
  }
}

TEST(Squid34Loop, RepliesToBufferedLinesAreWrittenTogether) {
  // Each write on a SOCK_SEQPACKET socket is one record: the records show
  // how the replies were grouped.
  int out[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out));
  const int in = memory_file("1 http://h/a\n2 b:443\n3 https://h/c\n");
  run_squid34_loop(in, out[0], -1, kMarking.protocol, kMarkingChain);
  close(out[0]);
  std::vector<std::string> records;
  char buffer[4096];
  for (ssize_t n; (n = read(out[1], buffer, sizeof buffer)) > 0;) {
    records.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  close(out[1]);
  close(in);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(
      "1 OK store-id=\"http://h/a#\" rule_=mark\n2 ERR\n"
      "3 OK store-id=\"http://h/c#\" rule_=mark\n",
      records[0]);
}

TEST(Squid34Loop, LongLinesAndManyRepliesComeBackWhole) {
  const std::string path(3 * 1024 * 1024 + 17, 'p');
  std::string input = "1 http://h/" + path + " x\n";
  std::string want = "1 OK store-id=\"http://h/" + path + "#\" rule_=mark\n";
  for (int i = 0; i < 20000; ++i) {
    input += std::to_string(i) + " h:443\n";
    want += std::to_string(i) + " ERR\n";
  }
  const Squid34Output got = run_squid34_on(kMarking, input);
  EXPECT_TRUE(got.out == want);
  EXPECT_EQ(want.size(), got.out.size());
}

TEST(Squid34Loop, ValuesOverTheLimit) {
  // The echo chain's value is the request URL: "http://h/" and a path.
  const Squid34Program redirecting{.name = "redirecting",
                                   .protocol = {.reply_key = "rewrite-url",
                                                .answer_https = true,
                                                .value_limit = 12,
                                                .over_limit_key = "status=307 url"},
                                   .builtin = kEchoChain};
  const Squid34Program refusing{.name = "refusing",
                                .protocol = {.reply_key = "store-id", .value_limit = 12},
                                .builtin = kEchoChain};
  struct Case {
    std::string input;
    std::string redirected;
    std::string refused;
  };
  // clang-format off
  const Case cases[] = {
    // limit - 1, limit, limit + 1
    {"1 http://h/ab\n",    "1 OK rewrite-url=\"http://h/ab\" rule_=echo\n",   "1 OK store-id=\"http://h/ab\" rule_=echo\n"},
    {"2 http://h/abc\n",   "2 OK rewrite-url=\"http://h/abc\" rule_=echo\n",  "2 OK store-id=\"http://h/abc\" rule_=echo\n"},
    {"3 http://h/abcd\n",  "3 OK status=307 url=\"http://h/abcd\" rule_=echo\n", "3 ERR\n"},
    // the limit counts the value's bytes, not its quoted form
    {"4 http://h/\"\\\"\n", "4 OK rewrite-url=\"http://h/\\\"\\\\\\\"\" rule_=echo\n",
                             "4 OK store-id=\"http://h/\\\"\\\\\\\"\" rule_=echo\n"},
    // the https answer is one byte longer than its http twin
    {"5 https://h/abc\n",  "5 OK status=307 url=\"https://h/abc\" rule_=echo\n", "5 OK store-id=\"http://h/abc\" rule_=echo\n"},
    // the next request is answered as usual
    {"6 http://h/abcdefgh\n7 http://h/a\n",
     "6 OK status=307 url=\"http://h/abcdefgh\" rule_=echo\n7 OK rewrite-url=\"http://h/a\" rule_=echo\n",
     "6 ERR\n7 OK store-id=\"http://h/a\" rule_=echo\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.redirected, run_squid34_on(redirecting, c.input).out);
    EXPECT_EQ(c.refused, run_squid34_on(refusing, c.input).out);
  }
  // -d names the rule whose value was refused.
  EXPECT_EQ("refusing: request \"3 http://h/abcd\" rule echo reply 3 ERR\n",
            run_squid34_on(refusing, "3 http://h/abcd\n", {.debug = true, .explain = false}).err);
}

TEST(Squid34Loop, DebugAndExplain) {
  const std::string input = "5 https://h/a\"\t 10.0.0.1/- - GET\n6 h:443 x\n";
  const Squid34Output plain = run_squid34_on(kEcho, input);
  const Squid34Output debug = run_squid34_on(kEcho, input, {.debug = true, .explain = false});
  EXPECT_EQ(plain.out, debug.out);
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(
      "echo: request \"5 https://h/a\\\"\\t 10.0.0.1/- - GET\" rule echo reply "
      "5 OK rewrite-url=\"https://h/a\\\"\\t\" rule_=echo\n"
      "echo: request \"6 h:443 x\" rule - reply 6 ERR\n",
      debug.err);
  const Squid34Output explain = run_squid34_on(kEcho, input, {.debug = false, .explain = true});
  EXPECT_EQ(
      "https://h/a\"\\t\techo\t5 OK rewrite-url=\"https://h/a\\\"\\t\" rule_=echo\n"
      "h:443\t-\t6 ERR\n",
      explain.out);
  EXPECT_EQ("", explain.err);
}

}  // namespace
