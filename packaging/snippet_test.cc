// The configuration snippets limit the store-key helper to the hosts and
// paths of its rules (storeurl_access, store_id_access), so a request that
// the access lists keep away never reaches a rule. These tests hold every
// rule of the chain against the lists of each snippet: the typical request of
// each rule (or group member), the first example of its row that it answers
// with a key, must be let through.
// The Squid 2.7 snippet's length limits are held against the longest
// answers that the chains give (Squid27Limits).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "packaging/rule_docs.h"
#include "packaging/squid_config_model.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"
#include "storekey/store_key_chain.h"

namespace {

// What a snippet sends to the helper: the dstdomain entries of one access
// list, the urlpath_regex patterns of another, and its access lines.
struct SnippetLists {
  std::vector<std::string> domains;
  std::vector<std::string> path_patterns;
  SnippetAccess access;  // its ACLs and its access lines, as Squid reads them
};

struct Snippet {
  const char* file;
  const char* host_acl;
  const char* path_acl;
  const char* access_directive;
};

// clang-format off
const Snippet kSnippets[] = {
  // file                    hosts acl             paths acl              access directive
  { "squid-2.7-lusca.conf",  "store_rewrite_list", "store_rewrite_paths", "storeurl_access" },
  { "vandrel-storeid.conf",  "storeid_hosts",      "storeid_paths",       "store_id_access" },
};
// clang-format on


SnippetLists read_snippet(const Snippet& snippet) {
  SnippetLists lists;
  lists.access = read_snippet_access(std::string(SNIPPET_DIR) + "/" + snippet.file,
                                     snippet.access_directive);
  const auto& acls = lists.access.acls;
  if (const auto hosts = acls.find(snippet.host_acl);
      hosts != acls.end() && hosts->second.type == "dstdomain") {
    lists.domains = hosts->second.words;
  }
  if (const auto paths = acls.find(snippet.path_acl);
      paths != acls.end() && paths->second.type == "urlpath_regex") {
    for (const Acl::Regex& regex : paths->second.regexes) {
      lists.path_patterns.push_back(regex.pattern);
    }
  }
  return lists;
}

// The host of an "http://" URL and its path as urlpath_regex sees it (from
// the "/" after the host on, query included).
std::string host_of(const std::string& url) {
  const std::string rest = url.substr(7);
  return rest.substr(0, rest.find_first_of("/:?"));
}
std::string urlpath_of(const std::string& url) {
  const std::size_t slash = url.find('/', 7);
  return slash == std::string::npos ? "" : url.substr(slash);
}

struct RuleCase {
  std::string rule;  // the rule (or group member) that answers with a key
  std::string url;
};

// The typical request of each rule (or group member), in chain order: the
// first example in its row that it answers with a key.
std::vector<RuleCase> typical_requests() {
  std::vector<RuleCase> cases;
  std::set<std::string> named;
  for (const Rule& rule : store_key_chain()) {
    for (const Example& example : rule.examples) {
      const std::string decider(rewrite_store_key(example.url).rule);
      if (std::string_view(example.reply) != kUnchanged && named.insert(decider).second) {
        cases.push_back({decider, example.url});
      }
    }
  }
  return cases;
}

const std::vector<RuleCase> kRuleCases = typical_requests();

TEST(SnippetAccessLists, LetThroughEveryRule) {
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    ASSERT_FALSE(lists.domains.empty());
    for (const RuleCase& c : kRuleCases) {
      SCOPED_TRACE(c.url);
      // The row really exercises its rule.
      const Rewrite result = rewrite_store_key(c.url);
      EXPECT_TRUE(result.changed);
      EXPECT_EQ(result.rule, c.rule);

      bool path_listed = false;
      for (const std::string& pattern : lists.path_patterns) {
        path_listed = path_listed || regexMatch(pattern, urlpath_of(c.url)) == 1;
      }
      EXPECT_TRUE(dstdomain_matches(lists.domains, host_of(c.url)) || path_listed)
          << host_of(c.url) << " is in neither " << snippet.host_acl << " nor "
          << snippet.path_acl;
    }
  }
}

// The rule (or the group whose member `name` is) of the chain.
const Rule* rule_named(std::string_view name) {
  for (const Rule& rule : store_key_chain()) {
    if (rule.name == name) {
      return &rule;
    }
    for (const Branch& member : rule.branches) {
      if (member.key.host != nullptr && member.name == name) {
        return &rule;
      }
    }
  }
  return nullptr;
}

// Each rule's own reach in the table, which the access lists are written
// from, takes the URL of its row: a reach that misses its rule's requests
// fails here, not only once a snippet happens to list the host for another.
TEST(SnippetAccessLists, EachRuleReachesItsRow) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.url);
    const Rule* rule = rule_named(c.rule);
    ASSERT_NE(rule, nullptr) << c.rule;
    const std::vector<std::string> domains = config_words(rule->reach.domains);
    bool path_listed = false;
    for (const std::string& pattern : config_words(rule->reach.paths)) {
      path_listed = path_listed || regexMatch(pattern, urlpath_of(c.url)) == 1;
    }
    EXPECT_TRUE(dstdomain_matches(domains, host_of(c.url)) || path_listed) << rule->name;
  }
}

// The snippets hold the lists written from the table, whole: every host
// and path of every rule, in both snippets.
TEST(SnippetAccessLists, HoldTheGeneratedLists) {
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    EXPECT_EQ(lists.domains, storekey_domains());
    EXPECT_EQ(lists.path_patterns, storekey_paths());
    for (const Rule& rule : store_key_chain()) {
      for (const std::string& domain : config_words(rule.reach.domains)) {
        EXPECT_NE(std::find(lists.domains.begin(), lists.domains.end(), domain),
                  lists.domains.end())
            << rule.name << ": " << domain;
      }
      for (const std::string& path : config_words(rule.reach.paths)) {
        EXPECT_NE(std::find(lists.path_patterns.begin(), lists.path_patterns.end(), path),
                  lists.path_patterns.end())
            << rule.name << ": " << path;
      }
    }
  }
}

TEST(SnippetAccessLists, AclLinesHoldEveryValueWithinTheWidth) {
  const std::vector<std::string> values = {".a.example", std::string(90, 'b'), ".c.example",
                                           ".d.example"};
  const std::string head = "acl hosts dstdomain ";
  EXPECT_EQ(acl_lines("hosts", "dstdomain", values),
            head + ".a.example\n" + head + values[1] + "\n" + head + ".c.example .d.example");
  EXPECT_EQ(acl_lines("hosts", "dstdomain", {}), "");
  // The snippets' lines: every one within the width.
  std::size_t start = 0;
  const std::string lines = acl_lines("store_rewrite_list", "dstdomain", storekey_domains());
  while (start < lines.size()) {
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    EXPECT_LE(end - start, kAclLineWidth) << lines.substr(start, end - start);
    start = end + 1;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each rule's manual text is one entry that the list's layout frames: not
// empty, no newline at either end, no item or paragraph of its own.
template <typename Rules>
void expect_one_entry_each(const Rules& rules) {
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    const std::string manual = rule.manual;
    ASSERT_FALSE(manual.empty());
    EXPECT_NE(manual.front(), '\n');
    EXPECT_NE(manual.back(), '\n');
    EXPECT_EQ(manual.find(".TP"), std::string::npos);
    EXPECT_EQ(manual.find(".PP"), std::string::npos);
  }
}

TEST(ManualRuleLists, OneEntryPerRule) {
  expect_one_entry_each(store_key_chain());
  expect_one_entry_each(safesearch_chain());
}

// Both pages of each chain list every rule, in chain order, with the entry
// of its row.
TEST(ManualRuleLists, ListEveryRuleOfTheTable) {
  const struct {
    const char* page;
    std::string list;
  } kPages[] = {
      {"vandrel.8", storekey_rule_list()},
      {"vandrel-storeid.8", storekey_rule_list()},
      {"brenvik.8", safesearch_rule_list()},
      {"brenvik-rewrite.8", safesearch_rule_list()},
  };
  std::vector<std::string> storekey_names;
  for (const Rule& rule : store_key_chain()) {
    storekey_names.push_back(rule.name);
  }
  std::vector<std::string> safesearch_names;
  for (const SafeSearchRule& rule : safesearch_chain()) {
    safesearch_names.push_back(rule.name);
  }
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.page);
    const std::string text = read_file(std::string(MAN_DIR) + "/" + page.page);
    const std::size_t at = text.find(page.list + "\n.PP\n");
    ASSERT_NE(at, std::string::npos) << "the list written from the table";
    const bool storekey = std::string_view(page.page).starts_with("vandrel");
    std::size_t from = at;
    for (const std::string& name : storekey ? storekey_names : safesearch_names) {
      const std::size_t entry = text.find(".TP\n.B " + name + "\n", from);
      EXPECT_NE(entry, std::string::npos) << name;
      from = entry == std::string::npos ? from : entry;
    }
  }
}

// The access lines send the helper every rule's typical request and
// nothing else: no ordinary page, no CONNECT (to a listed host or not);
// and they end in "deny all", so that lines an administrator adds after
// them change nothing by surprise.
TEST(SnippetAccessLists, AllowTheListsAndDenyTheRest) {
  const auto get = [](const std::string& url) { return SquidRequest{.host = host_of(url), .url = url}; };
  const auto connect = [](const std::string& host) {
    return SquidRequest{.method = "CONNECT", .host = host, .url = host + ":443"};
  };
  const SquidRequest kept_away[] = {
      get("http://news.example.com/2024/story.html"),
      get("http://news.example.com/search?q=x&id=1"),
      connect(host_of(kRuleCases.front().url)),
      connect("news.example.com"),
  };
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    ASSERT_FALSE(lists.access.lines.empty());
    EXPECT_FALSE(lists.access.lines.back().allow);
    EXPECT_EQ(lists.access.lines.back().acls, std::vector<std::string>{"all"});
    for (const RuleCase& c : kRuleCases) {
      EXPECT_TRUE(access_allows(lists.access, get(c.url))) << c.url;
    }
    for (const SquidRequest& request : kept_away) {
      EXPECT_FALSE(access_allows(lists.access, request)) << request.method << " " << request.url;
    }
  }
}

// Every rule and group member has a typical request, and so a look at the
// lists.
TEST(SnippetAccessLists, EveryRuleHasARow) {
  std::set<std::string> rows;
  for (const RuleCase& c : kRuleCases) {
    rows.insert(c.rule);
  }
  for (const Rule& rule : store_key_chain()) {
    if (rule.kind != Kind::kGroup) {
      EXPECT_TRUE(rows.contains(rule.name)) << rule.name;
      continue;
    }
    for (const Branch& member : rule.branches) {
      if (member.key.host != nullptr) {
        EXPECT_TRUE(rows.contains(member.name)) << member.name;
      }
    }
  }
}

// The rule log. Squid writes its standard access.log only while no
// access_log line exists, and both helpers name their annotation rule_: so
// with every commented logging line of the snippets for current Squid
// enabled, as an administrator would, there is one rule log, and the
// standard log is named explicitly beside it.
TEST(SnippetLogs, OneRuleLogBesideTheStandardAccessLog) {
  std::vector<std::vector<std::string>> access_logs;
  std::vector<std::vector<std::string>> formats;
  for (const char* file :
       {"vandrel-storeid.conf", "brenvik-rewrite.conf", "cachehelpers-log.conf"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(SNIPPET_DIR) + "/" + file);
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
      // A commented directive is "#name ..."; prose is "# ...".
      if (line.size() > 1 && line[0] == '#' && line[1] != ' ') {
        line.erase(0, 1);
      }
      std::vector<std::string> words = config_words(line);
      if (!words.empty() && (words[0] == "access_log" || words[0] == "logformat")) {
        EXPECT_STREQ(file, "cachehelpers-log.conf") << line;
        (words[0] == "access_log" ? access_logs : formats).push_back(words);
      }
    }
  }
  ASSERT_EQ(formats.size(), 1u);
  ASSERT_GE(formats[0].size(), 3u);
  EXPECT_EQ(formats[0].back(), "%{rule_}note");
  ASSERT_EQ(access_logs.size(), 2u);
  const std::vector<std::string> standard = {"access_log", "daemon:/var/log/squid/access.log",
                                             "squid"};
  const std::vector<std::string>& rules =
      access_logs[0] == standard ? access_logs[1] : access_logs[0];
  EXPECT_TRUE(access_logs[0] == standard || access_logs[1] == standard);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_NE(rules[1], standard[1]);
  EXPECT_EQ(rules[2], formats[0][1]);
}

}  // namespace

// The length limits of squid-2.7-lusca.conf. Squid 2.7 reads a helper's
// reply into 8,192 bytes and takes a reply of 8,192 bytes or more, its
// newline included, as the helper's end; its url_regex counts the URL with
// its %-escapes decoded (every %XX one byte, XX not 00), so the URL that a
// helper gets can be three times as long as what the pattern counts.
namespace squid27 {

constexpr std::size_t kLongestReply = 8190;  // and its newline: 8,191 bytes
// The longest URL Lusca takes (its MAX_URL is 4,096): it drops a rewritten
// URL longer than that, and the request goes on unfiltered.
constexpr std::size_t kLuscaLongestUrl = 4095;
constexpr std::size_t kDecodedFactor = 3;
// brenvik appends at most this much: "&edufilter=" and the 22-byte token.
constexpr std::size_t kLongestSuffix = 33;
// A store key of vandrel's is at most twice its URL and 24 bytes: the
// offset and stream keys hold the path and a parameter's value, which a
// "?" before the path can make overlap. Every other key holds parts of the
// URL at most once, behind at most 66 bytes of key host and fixed text.
std::size_t longest_key(std::size_t url) {
  return std::max(2 * url + 24, url + 66);
}


// The N of "acl NAME url_regex ^.{N}" in the snippet; 0 when missing.
std::size_t length_acl(const std::string& name) {
  std::ifstream in(std::string(SNIPPET_DIR) + "/squid-2.7-lusca.conf");
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = config_words(line);
    if (words.size() == 4 && words[0] == "acl" && words[1] == name && words[2] == "url_regex" &&
        words[3].starts_with("^.{") && words[3].ends_with("}")) {
      return std::stoul(words[3].substr(3));
    }
  }
  return 0;
}

// The patterns of one url_regex acl.
std::vector<std::string> regex_acl(const std::string& name) {
  std::vector<std::string> patterns;
  std::ifstream in(std::string(SNIPPET_DIR) + "/squid-2.7-lusca.conf");
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = config_words(line);
    if (words.size() >= 4 && words[0] == "acl" && words[1] == name && words[2] == "url_regex") {
      patterns.insert(patterns.end(), words.begin() + 3, words.end());
    }
  }
  return patterns;
}

// As Squid 2.7 matches url_regex: REG_EXTENDED | REG_NOSUB, in the C locale.
bool squid_regex_matches(const std::string& pattern, const std::string& subject) {
  return regex_matches({pattern, /*icase=*/false}, subject);
}

// One URL per SafeSearch rule (each rewritten), some with %-escapes.
const char* const kSearches[] = {
    "http://www.google.com/search?q=cats",
    "http://search.yahoo.com/search?p=cats",
    "http://www.bing.com/search?q=cats",
    "http://www.youtube.com/results?search_query=bugil",
    "http://m.youtube.com/results?search_query=sexy",
    "http://www.example.com/watch?v=1",
    "http://www.ask.com/web?q=cats",
    "http://www.google.com/search?%71=x&q=%41%%42",
};

// Store-key URLs built to make long keys: every rule's row above, and for
// the rules that keep a part of the URL and a parameter's value, URLs whose
// "?" before the path makes the two overlap.
std::vector<std::string> long_key_urls(std::size_t padding) {
  const std::string pad(padding, 'x');
  std::vector<std::string> urls;
  for (const RuleCase& c : kRuleCases) {
    urls.push_back(c.url + pad);
    const std::size_t slash = c.url.find('/', 7);
    urls.push_back(c.url.substr(0, slash + 1) + pad + "/" + c.url.substr(slash + 1));
  }
  for (const char* head : {"http://porn?@a.xvideos.com/", "http://x?@j1.blip.tv/video",
                           "http://nyc-v1.pornhub.com?@h/", "http://porn?@a.xvideos.com/a/b/c/"}) {
    for (const char* name : {"fs", "start", "ec_seek", "id"}) {
      urls.push_back(std::string(head) + "&" + name + "=" + pad + ".flv?m4v");
      urls.push_back(std::string(head) + "&" + name + "=" + pad + "/" + pad + ".flv?");
    }
  }
  urls.push_back("http://?id=@youtube.com/videoplay?id=" + pad);
  urls.push_back("http://youtube.com/?id=/videoplay?id=" + pad);
  urls.push_back("http://s.videobb.com/?v=" + pad + "&r=" + pad + "&start=" + pad);
  return urls;
}

}  // namespace squid27

TEST(Squid27Limits, LongestSuffixAndKeyGrowth) {
  using namespace squid27;
  std::size_t longest_suffix = 0;
  for (const char* url : kSearches) {
    SCOPED_TRACE(url);
    const Rewrite r = rewrite_safesearch(url, {});
    ASSERT_TRUE(r.changed);
    longest_suffix = std::max(longest_suffix, r.reply.size() - std::string_view(url).size());
  }
  EXPECT_EQ(kLongestSuffix, longest_suffix);

  std::size_t worst = 0;  // the largest key - 2 x URL, plus 2 x URL
  for (std::size_t padding : {0u, 1u, 100u, 4000u}) {
    for (const std::string& url : long_key_urls(padding)) {
      SCOPED_TRACE(url.substr(0, 80));
      const Rewrite r = rewrite_store_key(url, {});
      EXPECT_LE(r.reply.size(), longest_key(url.size()));
      worst =
          std::max(worst, r.reply.size() + longest_key(kLongestReply) - longest_key(url.size()));
    }
  }
  // The overlapping URLs come close to the bound.
  EXPECT_GE(worst + 10, longest_key(kLongestReply));
}

TEST(Squid27Limits, NoReplyReaches8KiB) {
  using namespace squid27;
  const std::size_t brenvik_limit = length_acl("helpers_long_url");
  const std::size_t vandrel_limit = length_acl("store_rewrite_long_url");
  ASSERT_GT(brenvik_limit, 0u);
  ASSERT_GT(vandrel_limit, 0u);
  // The longest URL each helper gets, and its longest answer.
  EXPECT_LE(kDecodedFactor * (brenvik_limit - 1) + kLongestSuffix, kLongestReply);
  EXPECT_LE(kDecodedFactor * (brenvik_limit - 1) + kLongestSuffix, kLuscaLongestUrl);
  EXPECT_LE(longest_key(kDecodedFactor * (vandrel_limit - 1)), kLongestReply);
  EXPECT_LE(std::string_view(VANDREL_BANNER_IMAGE).size(), kLongestReply);

  // "^.{N}" holds for N bytes and more, whatever the bytes.
  for (std::size_t limit : {brenvik_limit, vandrel_limit}) {
    const std::string pattern = "^.{" + std::to_string(limit) + "}";
    std::string subject;
    for (std::size_t i = 0; subject.size() < limit - 1; ++i) {
      subject.push_back(static_cast<char>(1 + i % 255));
    }
    EXPECT_FALSE(squid_regex_matches(pattern, subject));
    subject.push_back('\xff');
    EXPECT_TRUE(squid_regex_matches(pattern, subject));
    subject.push_back('\n');
    EXPECT_TRUE(squid_regex_matches(pattern, subject));
  }
}

// The texts acl (hand-written: it names the texts' common beginnings) holds
// every text of every rule of the table.
TEST(Squid27Limits, SearchTextsCoverEveryRuleText) {
  using namespace squid27;
  const std::vector<std::string> patterns = regex_acl("safesearch_texts");
  ASSERT_FALSE(patterns.empty());
  for (const SafeSearchRule& rule : safesearch_chain()) {
    for (const char* text : rule.texts) {
      if (text == nullptr) {
        continue;
      }
      bool listed = false;
      for (const std::string& pattern : patterns) {
        listed = listed || squid_regex_matches(pattern, std::string("http://h/") + text);
      }
      EXPECT_TRUE(listed) << rule.name << ": " << text;
    }
  }
}

// A search that brenvik rewrites holds, after Squid's decoding, one of the
// texts that make the snippet refuse it when it is too long.
TEST(Squid27Limits, SearchTextsSurviveDecoding) {
  using namespace squid27;
  const std::vector<std::string> patterns = regex_acl("safesearch_texts");
  ASSERT_FALSE(patterns.empty());
  int checked = 0;
  for (const char* search : kSearches) {
    const std::string url = search;
    // a "%" run of every kind before each byte of the URL's tail
    for (std::size_t at = 7; at <= url.size(); ++at) {
      for (const char* insert : {"%", "%%", "%4", "%A", "%41", "%0", "%00", "%a%"}) {
        const std::string variant = url.substr(0, at) + insert + url.substr(at);
        if (!rewrite_safesearch(variant, {}).changed) {
          continue;
        }
        ++checked;
        const std::string decoded = squid_unescape(variant);
        bool listed = false;
        for (const std::string& pattern : patterns) {
          listed = listed || squid_regex_matches(pattern, decoded);
        }
        EXPECT_TRUE(listed) << variant << " decodes to " << decoded;
      }
    }
  }
  EXPECT_GT(checked, 500);
}

// brenvik-rewrite's snippet sends exactly the tunnels that the helper
// answers to it: its access list holds the tunnel table's hosts, whole and
// nothing else, and its url_rewrite_access lines let CONNECT through only
// with that list. Its commented YouTube header is limited to YouTube's
// hosts; the page lists the table.
namespace {

TEST(TunnelSnippet, SendsExactlyTheTableHostsToTheHelper) {
  std::ifstream in(std::string(SNIPPET_DIR) + "/brenvik-rewrite.conf");
  ASSERT_TRUE(in.good());
  std::vector<std::string> tunnel_hosts;
  std::vector<std::string> youtube_hosts;
  std::vector<std::string> access;
  std::vector<std::string> header;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = config_words(line);
    if (words.size() >= 5 && words[0] == "acl" && words[1] == "safesearch_tunnels") {
      ASSERT_EQ(words[2], "dstdomain");
      ASSERT_EQ(words[3], "-n");
      tunnel_hosts.insert(tunnel_hosts.end(), words.begin() + 4, words.end());
    } else if (words.size() >= 5 && words[0] == "#acl" && words[1] == "safesearch_youtube") {
      ASSERT_EQ(words[2], "dstdomain");
      youtube_hosts.insert(youtube_hosts.end(), words.begin() + 4, words.end());
    } else if (!words.empty() && words[0] == "url_rewrite_access") {
      access.push_back(line);
    } else if (!words.empty() && words[0] == "#request_header_add") {
      header.push_back(line);
    }
  }
  EXPECT_EQ(tunnel_hosts, tunnel_hosts_of());
  EXPECT_EQ(youtube_hosts, tunnel_hosts_of("youtube"));
  EXPECT_EQ(tunnel_hosts_of("youtube").size(), 8u);  // 5 hosts, 3 other names
  // after the test of the marks, before the lines of the rules
  // (rewrite_access_test.cc holds those), and nothing else
  std::vector<std::string> want_access;
  std::istringstream marks_lines(safesearch_marks_lines());
  for (std::string marks_line; std::getline(marks_lines, marks_line);) {
    if (marks_line.starts_with("url_rewrite_access ")) {
      want_access.push_back(marks_line);
    }
  }
  EXPECT_EQ(want_access.size(), 2u);
  want_access.insert(want_access.end(), {
      "url_rewrite_access allow safesearch_connect safesearch_tunnels",
      "url_rewrite_access deny safesearch_connect",
      "url_rewrite_access allow safesearch_https safesearch_tunnels !safesearch_encrypted",
  });
  std::istringstream rule_lines(safesearch_access_lines());
  for (std::string rule_line; std::getline(rule_lines, rule_line);) {
    want_access.push_back(rule_line);
  }
  want_access.push_back("url_rewrite_access deny all");
  EXPECT_EQ(access, want_access);
  const std::vector<std::string> want_header = {
      "#request_header_add YouTube-Restrict Strict safesearch_youtube"};
  EXPECT_EQ(header, want_header);
  // Every host answered is listed; and what is listed is answered.
  for (const std::string& host : tunnel_hosts) {
    EXPECT_TRUE(answer_search_tunnel(host + ":443", TunnelSettings{}).changed) << host;
  }
}

TEST(TunnelSnippet, PageListsTheTable) {
  const std::string text = read_file(std::string(MAN_DIR) + "/brenvik-rewrite.8");
  EXPECT_NE(text.find(tunnel_list() + "\n.PP\n"), std::string::npos);
  for (const SearchTunnel& tunnel : search_tunnels()) {
    EXPECT_NE(text.find(".TP\n.B " + std::string(tunnel.name) + "\n"), std::string::npos)
        << tunnel.name;
  }
}

}  // namespace

// The SSL-bump snippet: its lists are the tables' (the store-key hosts,
// the search hosts that only parameters filter, YouTube's tunnel hosts),
// every tunnel host is checked by its name inside TLS against its engine's
// SafeSearch addresses, and its ssl_bump lines come in the order that
// keeps that check first and splices the rest.
namespace {

struct HttpsSnippet {
  std::vector<std::string> ssl_bump;  // the ssl_bump lines, in order
  // acl NAME -> its values (after the type), enabled or commented
  std::map<std::string, std::vector<std::string>> acls;
  std::map<std::string, std::string> types;
};

HttpsSnippet read_https_snippet() {
  std::ifstream in(std::string(SNIPPET_DIR) + "/cachehelpers-https.conf");
  EXPECT_TRUE(in.good());
  HttpsSnippet snippet;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = config_words(line);
    if (words.size() >= 4 && (words[0] == "acl" || words[0] == "#acl")) {
      const std::string name = (words[0] == "#acl" ? "#" : "") + words[1];
      std::size_t first = 3;
      std::string type = words[2];
      if (words[3] == "-n") {
        type += " -n";
        first = 4;
      }
      EXPECT_TRUE(snippet.types.emplace(name, type).first->second == type) << line;
      auto& values = snippet.acls[name];
      values.insert(values.end(), words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    } else if (!words.empty() && words[0] == "ssl_bump") {
      snippet.ssl_bump.push_back(line);
    }
  }
  return snippet;
}

TEST(HttpsSnippet, BumpListsAreTheTables) {
  HttpsSnippet snippet = read_https_snippet();
  EXPECT_EQ(snippet.types["cachehelpers_bump_storeid"], "ssl::server_name");
  EXPECT_EQ(snippet.acls["cachehelpers_bump_storeid"], storekey_domains());
  std::vector<std::string> search;
  for (const auto& [rule, domain] : parameter_only_search_domains()) {
    search.push_back(domain);
  }
  EXPECT_EQ(snippet.types["cachehelpers_bump_search"], "ssl::server_name");
  EXPECT_EQ(snippet.acls["cachehelpers_bump_search"], search);
  // YouTube's list is there for an administrator to enable.
  EXPECT_EQ(snippet.acls["#cachehelpers_bump_youtube"], tunnel_hosts_of("youtube"));
  EXPECT_EQ(snippet.acls.count("cachehelpers_bump_youtube"), 0u);
}

// Each host of the search list is one that its rule filters: a search there
// gets the rule's parameter (brenvik-rewrite answers a bumped https URL as
// its http twin, keeping "https://").
TEST(HttpsSnippet, SearchHostsAreFilteredByTheirRule) {
  const std::vector<std::pair<std::string, std::string>> domains = parameter_only_search_domains();
  ASSERT_FALSE(domains.empty());
  for (const auto& [rule, domain] : domains) {
    SCOPED_TRACE(domain);
    ASSERT_TRUE(domain.starts_with("."));
    for (const std::string& host : {domain.substr(1), "uk" + domain, "www" + domain}) {
      const std::string url = "http://" + host + "/search?p=cats&q=cats";
      const Rewrite answer = rewrite_safesearch(url);
      EXPECT_TRUE(answer.changed) << url;
      EXPECT_EQ(answer.rule, rule) << url;
    }
  }
}

TEST(HttpsSnippet, EveryTunnelHostIsCheckedByItsName) {
  HttpsSnippet snippet = read_https_snippet();
  std::vector<std::string> terminate;
  for (const SearchTunnel& tunnel : search_tunnels()) {
    SCOPED_TRACE(tunnel.name);
    const std::string sni = "safesearch_sni_" + std::string(tunnel.engine);
    const std::string at = "safesearch_at_" + std::string(tunnel.engine);
    EXPECT_EQ(snippet.types[sni], "ssl::server_name");
    EXPECT_EQ(snippet.acls[sni], tunnel_hosts(tunnel));
    std::vector<std::string> addresses = {tunnel.address};
    if (tunnel.moderate != nullptr) {
      addresses.emplace_back(tunnel.moderate);
    }
    EXPECT_EQ(snippet.types[at], "dstdomain -n");
    EXPECT_EQ(snippet.acls[at], addresses);
    // The answer to each host's tunnel is one of these addresses.
    for (const std::string& host : tunnel_hosts(tunnel)) {
      const std::string reply = answer_search_tunnel(host + ":443", TunnelSettings{}).reply;
      EXPECT_EQ(reply, addresses.front() + ":443") << host;
    }
    terminate.push_back("ssl_bump terminate " + sni + " !" + at);
  }
  // peek first; then every check; then the bumps; splice last.
  std::vector<std::string> want = {"ssl_bump peek cachehelpers_step1"};
  want.insert(want.end(), terminate.begin(), terminate.end());
  want.insert(want.end(), {"ssl_bump bump cachehelpers_bump_storeid",
                           "ssl_bump bump cachehelpers_bump_search", "ssl_bump splice all"});
  EXPECT_EQ(snippet.ssl_bump, want);
  EXPECT_EQ(snippet.acls["cachehelpers_step1"], std::vector<std::string>{"SslBump1"});
}

}  // namespace
