// How much of the users' searching brenvik-rewrite can reach without
// SSL-bump: search requests it would filter, and tunnels it cannot see.
//
// A plain "http://" request is a filtered search when brenvik-rewrite would
// answer it OK: its SafeSearch chain appends a filter suffix and the reply
// holds no NUL byte. (An "https://" URL in the log means the proxy bumped
// the connection: such requests are not counted here.)
//
// A CONNECT tunnel goes to a search engine when its host (the CONNECT
// target without its ":port") passes one of the host tests of the
// SafeSearch rules, made on the domain an http request to that host would
// have, "http://HOST/":
//   google_safe  \.google\.         (tested on the whole URL by the rule)
//   yahoo_safe   search.yahoo.com   (each "." any byte)
//   bing_safe    bing\.com
//   youtube_edu  youtube\.com       (also YouTube's host for youtube_safe,
//                                    a rule with no host test of its own)
//   ask_safe     ask\.com
// The list is read from the chain's own table, so it follows the rules.
#ifndef REPORT_SAFESEARCH_REACH_H_
#define REPORT_SAFESEARCH_REACH_H_

#include <string>
#include <string_view>
#include <vector>

#include "pattern/compiled_pattern.h"

class SafeSearchReach {
 public:
  SafeSearchReach();

  // The SafeSearch rule that brenvik-rewrite would filter the plain
  // "http://" request `url` by; empty when it would not (any other URL).
  //   filtering_rule("http://www.google.com/search?q=cats") == "google_safe"
  //   filtering_rule("https://www.google.com/search?q=cats") == ""
  std::string_view filtering_rule(std::string_view url);

  // The rule whose host test the CONNECT target `target` ("host:port")
  // passes; empty when none does.
  //   search_host_rule("www.google.com:443") == "google_safe"
  std::string_view search_host_rule(std::string_view target);

 private:
  struct HostTest {
    std::string_view rule;
    CompiledPattern pattern;
  };
  std::vector<HostTest> host_tests_;
  std::string scratch_;
};

#endif  // REPORT_SAFESEARCH_REACH_H_
