// The report's answers are the helpers' own: for each URL the report files
// under a store key or counts as a filtered search, the built programs
// (vandrel-storeid, brenvik-rewrite) answer the same, long URLs included.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "report/safesearch_reach.h"
#include "report/store_key.h"
#include "testing/subprocess.h"

namespace {

// What a program answered one request line: OK or ERR, and its rule.
struct Reply {
  bool ok = false;
  std::string rule;
};

Reply read_reply(std::string_view line) {
  Reply reply;
  reply.ok = line.starts_with("OK ");
  const std::size_t rule = line.rfind(" rule_=");
  if (rule != std::string_view::npos) {
    reply.rule = line.substr(rule + 7);
  }
  return reply;
}

// The programs' replies to `requests`, one line each.
std::vector<Reply> ask(const std::string& program, const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& request : requests) {
    input.append(request).push_back('\n');
  }
  const Child::Result result = run_program(program, {}, input);
  EXPECT_EQ(0, result.exit_status) << result.err;
  std::vector<Reply> replies;
  std::string_view out = result.out;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    replies.push_back(read_reply(out.substr(0, end)));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  EXPECT_EQ(requests.size(), replies.size());
  replies.resize(requests.size());
  return replies;
}

const std::string kLong(9000, 'a');  // past every limit on a reply's length

// Checks that for each of `requests` the report's rule (`report_rule`) is
// the rule of `program`'s OK answer, and empty where it answers ERR.
void expect_same_rules(const std::string& program, const std::vector<std::string>& requests,
                       const std::function<std::string_view(const std::string&)>& report_rule) {
  const std::vector<Reply> replies = ask(program, requests);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].substr(0, 80));
    EXPECT_EQ(replies[i].ok ? replies[i].rule : "", report_rule(requests[i]));
  }
}

TEST(AnswersAgree, StoreKeysAreVandrelStoreidsAnswers) {
  const std::vector<std::string> urls = {
      "http://i1.ytimg.com/vi/AAA/hqdefault.jpg",
      "https://i2.ytimg.com/vi/AAA/hqdefault.jpg",
      "http://i1.ytimg.com/vi/" + kLong + "/hqdefault.jpg",
      "http://r4---sn-abc.googlevideo.com/videoplayback?id=1&itag=22&range=0-1&x=" + kLong,
      "http://www.example.com/",
      "www.example.com:443",
      "ftp://i1.ytimg.com/vi/AAA/hqdefault.jpg",
  };
  StoreIdAnswers answers;
  expect_same_rules(VANDREL_STOREID_PATH, urls,
                    [&](const std::string& url) { return answers.key_of(url).rule; });
}

TEST(AnswersAgree, SafeSearchReachIsBrenvikRewritesAnswer) {
  // Plain http requests: a filtered search is one brenvik-rewrite answers
  // OK, a long one with its redirect.
  const std::vector<std::string> urls = {
      "http://www.google.com/search?q=cats",
      "http://www.google.com/search?q=" + kLong,
      "http://search.yahoo.com/search?p=cats",
      "http://www.bing.com/search?q=" + kLong,
      "http://www.example.com/search?q=cats",
      "http://www.google.com/search?q=cats&safe=active",
  };
  SafeSearchReach reach;
  expect_same_rules(BRENVIK_REWRITE_PATH, urls,
                    [&](const std::string& url) { return reach.filtering_rule(url); });
  // Tunnels: the ones brenvik-rewrite answers carry its rule; the others
  // are named by host tests, never by a tunnel rule.
  const std::vector<std::string> targets = {
      "www.google.com:443", "WWW.Google.co.uk.:443", "www.bing.com:80",
      "mail.google.com:443", "search.yahoo.com:443",  "www.google.com:0443",
      "www.google.com",      "www.example.com:443",
  };
  const std::vector<Reply> tunnel_replies = ask(BRENVIK_REWRITE_PATH, targets);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    const std::string_view rule = reach.search_host_rule(targets[i]);
    if (tunnel_replies[i].ok) {
      EXPECT_EQ(tunnel_replies[i].rule, rule);
    }
    EXPECT_EQ(tunnel_replies[i].ok, SafeSearchReach::sent_to_safesearch(rule));
  }
}

}  // namespace
