// brenvik-rewrite's snippet sends the helper only the requests that a
// built-in rule could change (url_rewrite_access). A URL that the helper
// would rewrite but the list keeps away is a search let through unfiltered,
// so these tests hold the shipped snippet, read as Squid reads it, against
// the rule chain:
//   - a model of what Squid's ACLs see and how they match: the URL as Squid
//     writes it after parsing (host in lower case, without user info,
//     trailing dots or the scheme's own port; the URL that Squid also hands
//     the helper), dstdomain and dstdom_regex on that host, url_regex on
//     that URL %-decoded as Squid decodes it, each regex by the C library's
//     POSIX matcher as Squid uses it, and the access lines in order, the
//     first whose ACLs all match deciding;
//   - for every rule, URLs derived from its searches: letter case, ports,
//     trailing dots, user info, "%" runs before every byte, a "?" straight
//     after the host, the https twin; and the hostile generated lines.
// Each one that the helper rewrites must be let through. The list is also
// held narrow: ordinary pages, images and videos stay away.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "packaging/rule_docs.h"
#include "helperkit/squid34_protocol.h"
#include "packaging/squid_config_model.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"
#include "testing/corpus.h"

namespace {

// ---- Squid's view of a request ---------------------------------------------

// How Squid parses a client's http or https URL and writes it again (seen
// in its url_rewrite_program's input): scheme and host in lower case, the
// host %-decoded and without trailing dots, no user info, no port when it
// is the scheme's own, "/" before a query that follows the host, no
// fragment. Nothing when Squid would refuse the URL (no host, a byte it
// does not take, a port that is no number).
std::optional<SquidRequest> squid_view(std::string_view client_url) {
  const std::size_t colon = client_url.find("://");
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string scheme = lower(client_url.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  std::string_view rest = client_url.substr(colon + 3);
  rest = rest.substr(0, rest.find('#'));
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
      return std::nullopt;
    }
  }
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string path(rest.substr(authority_end));
  if (path.empty() || path.front() == '?') {
    path.insert(0, "/");
  }
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string port;
  if (const std::size_t port_colon = authority.rfind(':');
      port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    port = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        port.size() > 5) {
      return std::nullopt;
    }
    if ((scheme == "http" && std::stoi(port) == 80) || (scheme == "https" && std::stoi(port) == 443)) {
      port.clear();
    }
  }
  std::string host = lower(squid_unescape(authority));
  while (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  const auto refused = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f' ||
           std::string_view("/?#@%").find(c) != std::string_view::npos;
  };
  if (host.empty() || std::any_of(host.begin(), host.end(), refused)) {
    return std::nullopt;
  }
  SquidRequest request;
  request.host = host;
  request.url = scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
  return request;
}

SquidRequest connect_request(std::string_view host, std::string_view port) {
  SquidRequest request;
  request.method = "CONNECT";
  request.host = lower(host);
  request.url = request.host + ":" + std::string(port);
  return request;
}

// ---- the snippet's access lines ---------------------------------------------

const SnippetAccess& shipped_access() {
  static const SnippetAccess access =
      read_snippet_access(std::string(SNIPPET_DIR) + "/brenvik-rewrite.conf", "url_rewrite_access");
  return access;
}

bool sent_to_helper(const SquidRequest& request) {
  return access_allows(shipped_access(), request);
}

// ---- the helper ------------------------------------------------------------

// Whether brenvik-rewrite, as the snippet starts it, answers OK for a URL
// that Squid gives it: its own answer (an https URL goes to the chain as its
// http twin; one of a tunnel host that the chain leaves alone is
// redirected to the SafeSearch address).
bool helper_rewrites(const std::string& url) {
  static const BrenvikTunnels tunnels;
  static Squid34Scratch scratch;
  const Squid34Program& program = brenvik_rewrite_program();
  return answer_request(program.protocol, url, &scratch, program.builtin, tunnels.tunnels()).ok;
}

// ---- the derived URLs ------------------------------------------------------

// Searches of each rule (each one rewritten by it), with the odd hosts and
// places of its texts that the chain's own tests name.
struct RuleSearches {
  const char* rule;
  std::vector<std::string> urls;
};

// clang-format off
const RuleSearches kRuleSearches[] = {
  {"google_safe",  {"http://www.google.com/search?q=cats", "http://www.google.co.id/search?hl=id&q=x",
                    "http://example.org/r?u=www.google.com&q=1", "http://www.google.com/search?aq=f",
                    "http://images.google.com/images?q=x&safe=off", "http://www.google.com/search?q=x&safe=strict"}},
  {"yahoo_safe",   {"http://search.yahoo.com/search?p=cats", "http://id.searchXyahooYcom/search?p=cats",
                    "http://us.search.yahoo.com/search;_ylt=x?p=cats&fr=y"}},
  {"bing_safe",    {"http://www.bing.com/search?q=cats", "http://www.bing.com/videos/watch?q=cats",
                    "http://www.bing.com/q=", "http://cn.bing.com/images/search?form=x&q=1",
                    "http://www.bing.com:8080/search?q=1", "http://www.bing.com/search?q=x&watch?"}},
  {"youtube_edu",  {"http://www.youtube.com/results?search_query=bugil",
                    "http://www.youtube.com/results?search_query=dangdutan",
                    "http://m.youtube.com/results?search_query=koplo+x"}},
  {"youtube_safe", {"http://www.youtube.com/results?search_query=porn",
                    "http://example.org/?search_query=sexygirls", "http://www.youtube.com/watch?v=abc",
                    "http://example.org/watch?v=abc", "http://www.ask.com/watch?q=cats",
                    "http://m.youtube.com/watch?feature=x&v=abc"}},
  {"ask_safe",     {"http://www.ask.com/web?q=cats", "http://uk.ask.com/web?o=0&q=x"}},
};
// clang-format on

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The client URLs derived from one search: the https twin; the host in
// upper case, with a port (the scheme's own or another), trailing dots and
// user info; the query straight after the host; and "%" runs before each
// byte after the scheme.
std::vector<std::string> derived_urls(const std::string& search) {
  std::vector<std::string> urls;
  const std::size_t host_start = search.find("://") + 3;
  const std::size_t host_end = std::min(search.find_first_of("/?:", host_start), search.size());
  const std::string host = search.substr(host_start, host_end - host_start);
  const std::string after = search.substr(host_end);  // ":port/..." or "/..."
  for (const std::string scheme : {"http://", "https://", "HTTPS://"}) {
    for (const std::string& h : {host, upper(host), host + ".", host + "..", "user:pw@" + host,
                                 "www.example.com@" + host}) {
      for (const std::string port : {"", ":80", ":443", ":8080"}) {
        if (!port.empty() && after.starts_with(":")) {
          continue;
        }
        urls.push_back(scheme + h + port + after);
      }
    }
    const std::size_t slash = after.find('/');
    const std::size_t query = after.find('?');
    if (slash != std::string::npos && query != std::string::npos && after.find('/', slash + 1) > query) {
      urls.push_back(scheme + host + after.substr(0, slash) + after.substr(query));  // "host?q=..."
    }
  }
  for (std::size_t at = host_start; at <= search.size(); ++at) {
    for (const char* insert : {"%", "%%", "%4", "%A", "%41", "%0", "%00", "%a%", "%25"}) {
      urls.push_back(search.substr(0, at) + insert + search.substr(at));
    }
  }
  return urls;
}

// Holds one client URL: when the helper rewrites the URL Squid gives it,
// Squid must send it there, and its https twin too.
void expect_sent_when_rewritten(const std::string& client_url, int* rewritten) {
  const std::optional<SquidRequest> request = squid_view(client_url);
  if (!request || !helper_rewrites(request->url)) {
    return;
  }
  ++*rewritten;
  EXPECT_TRUE(sent_to_helper(*request)) << client_url << " (Squid: " << request->url << ")";
  if (request->url.starts_with("http://")) {
    const std::optional<SquidRequest> twin = squid_view("https://" + request->url.substr(7));
    ASSERT_TRUE(twin.has_value()) << request->url;
    EXPECT_TRUE(sent_to_helper(*twin)) << "https twin of " << client_url;
    // and the same inside a tunnel that Squid decrypts (ssl_bump)
    SquidRequest bumped = *twin;
    bumped.encrypted = true;
    EXPECT_TRUE(sent_to_helper(bumped)) << "bumped https twin of " << client_url;
  }
}

// ---- the tests -------------------------------------------------------------

// The model sees what Squid 5.7 gives its url_rewrite_program (each seen
// end to end too: the access suite).
TEST(SquidView, ParsesAndWritesTheUrlAsSquidDoes) {
  struct Case {
    const char* client;
    const char* url;  // "" when refused
    const char* host;
  };
  // clang-format off
  const Case cases[] = {
    {"http://WWW.Bing.COM/search?q=x",                "http://www.bing.com/search?q=x",       "www.bing.com"},
    {"http://www.bing.com./search?q=x",               "http://www.bing.com/search?q=x",       "www.bing.com"},
    {"http://www.bing.com.:80/search?q=x",            "http://www.bing.com/search?q=x",       "www.bing.com"},
    {"http://www.bing.com:8080/search?q=x",           "http://www.bing.com:8080/search?q=x",  "www.bing.com"},
    {"https://www.bing.com:443/search?q=x",           "https://www.bing.com/search?q=x",      "www.bing.com"},
    {"http://www.bing.com@www.example.com/search?q=x", "http://www.example.com/search?q=x",   "www.example.com"},
    {"http://www.example.com?u=bing.com&q=1",         "http://www.example.com/?u=bing.com&q=1", "www.example.com"},
    {"http://www.ex%41mple.com/a%41?q=1",             "http://www.example.com/a%41?q=1",      "www.example.com"},
    {"HTTP://www.example.com/x?q=1#frag",             "http://www.example.com/x?q=1",         "www.example.com"},
    {"http://www.example.com",                        "http://www.example.com/",              "www.example.com"},
    {"http:///search?q=x",                            "",                                      ""},
    {"http://www.bing.com:x/search?q=x",              "",                                      ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::optional<SquidRequest> request = squid_view(c.client);
    EXPECT_EQ(request ? request->url : "", c.url) << c.client;
    EXPECT_EQ(request ? request->host : "", c.host) << c.client;
  }
  EXPECT_EQ(squid_unescape("a%41%%42%4%00%zz%"), "aA%42%4%00%zz%");
}

TEST(RewriteAccess, EveryRuleHasSearches) {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    const auto row = std::find_if(std::begin(kRuleSearches), std::end(kRuleSearches),
                                  [&](const RuleSearches& r) { return r.rule == std::string(rule.name); });
    ASSERT_NE(row, std::end(kRuleSearches)) << rule.name << " has no searches here";
    for (const std::string& url : row->urls) {
      EXPECT_EQ(rewrite_safesearch(url).rule, rule.name) << url;
    }
  }
}

TEST(RewriteAccess, SendsEveryDerivedSearchToTheHelper) {
  for (const RuleSearches& row : kRuleSearches) {
    int rewritten = 0;
    for (const std::string& search : row.urls) {
      for (const std::string& url : derived_urls(search)) {
        expect_sent_when_rewritten(url, &rewritten);
      }
    }
    EXPECT_GT(rewritten, 100) << row.rule;
  }
}

TEST(RewriteAccess, SendsEveryRewrittenHostileLineToTheHelper) {
  HostileLines lines(kDefaultCorpusSeed);
  std::string line;
  int rewritten = 0;
  for (int i = 0; i < 200000; ++i) {
    lines.next(&line);
    expect_sent_when_rewritten(line.substr(0, line.find(' ')), &rewritten);
  }
  EXPECT_GT(rewritten, 1000);
}

// An https URL of a tunnel host that a client sends the proxy itself is
// redirected to the SafeSearch address by the helper, so it must reach it,
// in every spelling of the host.
TEST(RewriteAccess, SendsHttpsRequestsOfTunnelHostsToTheHelper) {
  int rewritten = 0;
  for (const std::string& host : tunnel_hosts_of()) {
    for (const std::string path : {"/", "/maps", "/?q=x", "/search?q=x&t=1", "/results?search_query=cats", "/watch?v=abc"}) {
      for (const std::string& url : derived_urls("https://" + host + path)) {
        expect_sent_when_rewritten(url, &rewritten);
      }
    }
  }
  EXPECT_GT(rewritten, 10000);
  const std::optional<SquidRequest> ddg = squid_view("https://duckduckgo.com/?q=x&kp=-2");
  ASSERT_TRUE(ddg.has_value());
  EXPECT_TRUE(helper_rewrites(ddg->url));
  EXPECT_TRUE(sent_to_helper(*ddg));
  // The same request over a bumped tunnel (already sent to the SafeSearch
  // address) is not redirected: a video on a tunnel host stays a video.
  SquidRequest bumped = *squid_view("https://www.youtube.com/get_video?video_id=7f3a&itag=22");
  bumped.encrypted = true;
  EXPECT_FALSE(sent_to_helper(bumped));
  bumped.encrypted = false;
  EXPECT_TRUE(sent_to_helper(bumped));
  // A bumped search that a rule filters still goes to the helper.
  SquidRequest search = *squid_view("https://www.google.com/search?q=x");
  search.encrypted = true;
  EXPECT_TRUE(sent_to_helper(search));
}

// What the list keeps away: requests that no rule changes, the CONNECT
// tunnels the helper does not answer; and what it lets through besides the
// rewritten URLs, only where a host test cannot be exact.
TEST(RewriteAccess, KeepsOrdinaryRequestsAway) {
  struct Case {
    const char* url;
    bool sent;
  };
  // clang-format off
  const Case cases[] = {
    {"http://www.example.com/",                                       false},
    {"http://www.example.com/news/2024/story.html?id=1",              false},
    {"http://www.google.com/",                                        false},
    {"http://www.google.com/images/branding/logo.png",                false},
    {"http://t0.gstatic.com/images?q=tbn:abc",                        false},
    {"http://i1.ytimg.com/vi/abc/hqdefault.jpg",                      false},
    {"http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22", false},
    {"http://www.youtube.com/results?search_query=cats",              false},
    {"http://www.bing.com/images",                                    false},
    {"http://search.yahoo.com/search?q=cats",                         false},
    {"http://www.yahoo.com/search.yahoo.com?p=1",                     false},
    {"http://www.ask.com/web",                                        false},
    // sent though not rewritten: the ACLs ignore letter case
    {"http://www.google.com/search?Q=cats",                           true},
    {"http://www.youtube.com/WATCH?v=abc",                            true},
    {"http://www.google.com/search?q=cats",                           true},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::optional<SquidRequest> request = squid_view(c.url);
    ASSERT_TRUE(request.has_value()) << c.url;
    EXPECT_EQ(sent_to_helper(*request), c.sent) << c.url;
    EXPECT_LE(helper_rewrites(request->url), c.sent) << c.url;
  }
  EXPECT_TRUE(sent_to_helper(connect_request("www.google.com", "443")));
  EXPECT_TRUE(sent_to_helper(connect_request("WWW.YOUTUBE.COM", "443")));
  // a CONNECT that a client sends over TLS (to an https_port) all the same
  SquidRequest over_tls = connect_request("www.google.com", "443");
  over_tls.encrypted = true;
  EXPECT_TRUE(sent_to_helper(over_tls));
  EXPECT_FALSE(sent_to_helper(connect_request("www.example.com", "443")));
  EXPECT_FALSE(sent_to_helper(connect_request("www.google.com.evil.example", "443")));
}

// Of a busy proxy's ordinary traffic (the benchmark corpus's mix), the
// helper is asked about few requests, each of them one a rule could change.
TEST(RewriteAccess, AsksAboutFewOfTheCorpus) {
  const std::vector<CorpusEntry> corpus = generate_corpus(kDefaultCorpusSeed, 20000);
  int sent = 0;
  int rewritten = 0;
  for (const CorpusEntry& entry : corpus) {
    const std::string& url = entry.url;
    const std::optional<SquidRequest> request = squid_view(url);
    if (!request) {
      continue;
    }
    const bool rewrites = helper_rewrites(request->url);
    const bool to_helper = sent_to_helper(*request);
    EXPECT_TRUE(to_helper || !rewrites) << url;
    sent += to_helper;
    rewritten += rewrites;
  }
  std::cout << "corpus of " << corpus.size() << " URLs: " << sent << " sent to the helper, "
            << rewritten << " rewritten\n";
  EXPECT_GT(rewritten, 0);
}

// The snippet holds the lines written from the table, and every rule has
// its line.
TEST(RewriteAccess, SnippetHoldsTheGeneratedLists) {
  std::ifstream in(std::string(SNIPPET_DIR) + "/brenvik-rewrite.conf");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(safesearch_marks_lines() + "\n"), std::string::npos);
  EXPECT_NE(text.find(safesearch_access_acls() + "\n"), std::string::npos);
  EXPECT_NE(text.find(safesearch_access_lines() + "\n"), std::string::npos);
  const std::vector<RuleAccess> access = safesearch_rule_access();
  ASSERT_EQ(access.size(), safesearch_chain().size());
  for (std::size_t i = 0; i < access.size(); ++i) {
    EXPECT_EQ(access[i].rule, safesearch_chain()[i].name);
  }
  // Past the rules' lines, nothing else reaches the helper.
  ASSERT_FALSE(shipped_access().lines.empty());
  EXPECT_FALSE(shipped_access().lines.back().allow);
  EXPECT_EQ(shipped_access().lines.back().acls, std::vector<std::string>{"all"});
}

// The first test of every request: one byte of each text, which neither
// Squid's %-decoding nor letter case can change, so that a URL holding a
// text holds a mark when Squid matches it; most URLs hold none. (That the
// whole list lets every search through is shown above.)
TEST(RewriteAccess, EveryTextHoldsAMarkThatDecodingKeeps) {
  const std::string marks = safesearch_marks();
  ASSERT_FALSE(marks.empty());
  for (const char mark : marks) {
    EXPECT_EQ(std::string_view("0123456789abcdefABCDEF%").find(mark), std::string_view::npos) << mark;
    EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(mark))) << mark;
  }
  for (const SafeSearchRule& rule : safesearch_chain()) {
    for (const char* text : rule.texts) {
      if (text != nullptr) {
        EXPECT_NE(std::string_view(text).find_first_of(marks), std::string_view::npos) << text;
      }
    }
  }
}

TEST(RewriteAccess, RegexLiteralMatchesItsTextOnly) {
  for (const std::string text : {"watch?", "a.b", "x+y(z)[1]{2}|^$\\*"}) {
    const Acl::Regex regex{regex_literal(text), false};
    EXPECT_TRUE(regex_matches(regex, "pre" + text + "post")) << text;
    std::string other = text;
    other.front() = '#';
    EXPECT_FALSE(regex_matches(regex, other)) << text;
  }
  EXPECT_FALSE(regex_matches({regex_literal("a.b"), false}, "axb"));
}

}  // namespace
