// How much of the users' searching brenvik-rewrite can reach: search
// requests it would filter, tunnels it sends to a SafeSearch address, and
// tunnels that nothing can filter without SSL-bump.
//
// A plain "http://" request is a filtered search when brenvik-rewrite would
// answer it OK (with a rewritten URL, or with a redirect for a URL too long
// for the proxy): the answer is asked of the code that makes
// brenvik-rewrite's replies (answer_request with its own description), so
// the two cannot differ. (An "https://" URL in the log means the proxy bumped
// the connection: such requests are not counted here.)
//
// A CONNECT tunnel goes to a search engine when brenvik-rewrite answers it
// (its host is a search host of its tunnel table, safesearch/search_tunnels.h:
// the tunnel goes to the engine's SafeSearch address), under the tunnel
// rule's name:
//   google_tunnel, youtube_tunnel, bing_tunnel, duckduckgo_tunnel
// or, when it does not, when its host (the CONNECT target without its
// ":port") passes one of the host tests of the SafeSearch rules, made on
// the domain an http request to that host would have, "http://HOST/": no
// address exists for it (Yahoo, Ask) or it is another host of an engine
// (mail.google.com), and nothing filters it without SSL-bump:
//   google_safe  \.google\.         (tested on the whole URL by the rule)
//   yahoo_safe   search.yahoo.com   (each "." any byte)
//   bing_safe    bing\.com
//   youtube_edu  youtube\.com       (also YouTube's host for youtube_safe,
//                                    a rule with no host test of its own)
//   ask_safe     ask\.com
// Both lists are read from the tables themselves, so they follow the rules.
#ifndef REPORT_SAFESEARCH_REACH_H_
#define REPORT_SAFESEARCH_REACH_H_

#include <string>
#include <string_view>
#include <vector>

#include "helperkit/squid34_protocol.h"
#include "pattern/compiled_pattern.h"
#include "safesearch/brenvik_rewrite.h"

class SafeSearchReach {
 public:
  SafeSearchReach();

  // The SafeSearch rule that brenvik-rewrite would filter the plain
  // "http://" request `url` by; empty when it would not (any other URL).
  //   filtering_rule("http://www.google.com/search?q=cats") == "google_safe"
  //   filtering_rule("https://www.google.com/search?q=cats") == ""
  std::string_view filtering_rule(std::string_view url);

  // For the CONNECT target `target` ("host:port"): the tunnel rule that
  // brenvik-rewrite answers it by, else the rule whose host test it passes;
  // empty when neither.
  //   search_host_rule("www.google.com:443")  == "google_tunnel"
  //   search_host_rule("mail.google.com:443") == "google_safe"
  std::string_view search_host_rule(std::string_view target);

  // Whether `rule`, a name that search_host_rule gave, sends the tunnel to
  // a SafeSearch address.
  //   sent_to_safesearch("google_tunnel") == true
  static bool sent_to_safesearch(std::string_view rule);

 private:
  struct HostTest {
    std::string_view rule;
    CompiledPattern pattern;
  };
  std::vector<HostTest> host_tests_;
  BrenvikTunnels tunnels_;  // brenvik-rewrite's tunnel answers, by default
  Squid34Scratch scratch_;
  std::string host_url_;
};

#endif  // REPORT_SAFESEARCH_REACH_H_
