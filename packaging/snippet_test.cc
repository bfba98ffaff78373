// The configuration snippets limit the store-key helper to the hosts and
// paths of its rules (storeurl_access, store_id_access), so a request that
// the access lists keep away never reaches a rule. These tests hold every
// rule of the chain against the lists of each snippet: one URL per rule (or
// group member) that the rule answers with a key must be let through.
// The Squid 2.7 snippet's length limits are held against the longest
// answers that the chains give (Squid27Limits).
#include <regex.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
  std::vector<std::string> access;  // "allow NAME", "deny all", ... in order (first ACL)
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
  std::ifstream in(std::string(SNIPPET_DIR) + "/" + snippet.file);
  EXPECT_TRUE(in.good()) << "cannot read " << snippet.file;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = config_words(line);
    if (words.size() >= 4 && words[0] == "acl" && words[1] == snippet.host_acl &&
        words[2] == "dstdomain") {
      lists.domains.insert(lists.domains.end(), words.begin() + 3, words.end());
    } else if (words.size() >= 4 && words[0] == "acl" && words[1] == snippet.path_acl &&
               words[2] == "urlpath_regex") {
      lists.path_patterns.insert(lists.path_patterns.end(), words.begin() + 3, words.end());
    } else if (words.size() >= 3 && words[0] == snippet.access_directive) {
      // "allow NAME" also for "allow NAME !LIMIT", which only narrows it
      lists.access.push_back(words[1] + " " + words[2]);
    }
  }
  return lists;
}

// Squid's dstdomain: ".example.com" matches example.com and every host under
// it; "example.com" matches that host alone.
bool domain_listed(const std::vector<std::string>& domains, const std::string& host) {
  for (const std::string& entry : domains) {
    if (entry.front() == '.') {
      if (host == entry.substr(1) ||
          (host.size() > entry.size() && host.ends_with(entry))) {
        return true;
      }
    } else if (host == entry) {
      return true;
    }
  }
  return false;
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
  const char* rule;  // the rule (or group member) that answers with a key
  std::string url;
};

// One URL per rule, in chain order.
// clang-format off
const RuleCase kRuleCases[] = {
  { "facebook_photo",     "http://profile.ak.fbcdn.net/hprofile-ak-snc4/123_n.jpg" },
  { "youtube_video",      "http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22" },
  { "banner_swap",        "http://" VANDREL_BANNER_HOST "/images/300x250/b.gif" },
  { "facebook_video",     "http://video.ak.fbcdn.net/cfs-ak-ash2/v/12345_678.mp4?oh=abc" },
  { "fourshared_file",    "http://dc123.4shared.com/download/abc/file.mp3?tsid=1" },
  { "speedtest_probe",    "http://speedtest.isp.example/speedtest/random350x350.jpg?x=123456" },
  { "firefox_installer",  "http://download.cdn.mozilla.net/pub/firefox/releases/15.0/win32/en-US/Setup.exe" },
  { "twitter_image",      "http://a0.twimg.com/profile_images/123/me.jpg?v=1" },
  { "orkut_image",        "http://img1.orkut.com/images/milieu/1/a.jpg" },
  { "youtube_thumbnail",  "http://i1.ytimg.com/vi/abc/default.jpg" },
  { "google_photo",       "http://lh3.ggpht.com/abc/s128/photo.jpg" },
  { "google_thumbnail",   "http://t0.gstatic.com/images?q=tbn:abc" },
  { "tumblr_media",       "http://25.media.tumblr.com/abc/tumblr_x.jpg" },
  { "photobucket_image",  "http://i123.photobucket.com/albums/x/pic.jpg" },
  { "blogspot_image",     "http://1.bp.blogspot.com/-abc/s1600/pic.jpg" },
  { "avast_update",       "http://download123.avast.com/iavs5x/vps.vpx" },
  { "avg_update",         "http://b1.avg.cz/softw/x/file.bin" },
  { "vimeo_video",        "http://av.vimeo.com/12345/678/video.mp4?token=1&aksessionid=abc" },
  { "metacafe_video",     "http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4?x=1" },
  { "bliptv_video",       "http://j1.blip.tv/videos/clip.m4v?start=10" },
  { "globo_video",        "http://flv.globo.com/a/b/video.mp4?key=1" },
  { "uol_media",          "http://video25.mais.uol.com.br/12345.mp4?ver=1" },
  { "porntube_video",     "http://cdn1.porntube.com/a/clip.m4v?ec_seek=30" },
  { "redtube_media",      "http://videos.cdn2.redtube.com/a/clip.flv?ec_seek=10" },
  { "xvideos_video",      "http://porn12.xvideos.com/videos/flv/a/clip.flv?fs=120" },
  { "pornhub_image",      "http://cdn1.image.pornhub.phncdn.com/thumbs/x.jpg" },
  { "pornhub_video",      "http://cdn1b.video.pornhub.phncdn.com/videos/a/clip.flv?fs=120" },
  { "tube8_image",        "http://cdn2.static.tube8.phncdn.com/x.css" },
  { "keezmovies_media",   "http://cdn1.public.keezmovies.phncdn.com/a.flv?start=5" },
  { "extremetube_media",  "http://cdn3.image.extremetube.phncdn.com/a.jpg" },
  { "spankwire_media",    "http://cdn4.static.spankwire.phncdn.com/a.flv?start=1" },
  { "pornhub_stream",     "http://nyc-v12.pornhub.com/f1/f2/f3/videos/a/clip.flv?fs=120" },
  { "msn_video",          "http://img1.catalog.video.msn.com/image.aspx?uuid=abc&w=112" },
  { "videobb_video",      "http://s12.videobb.com/s?v=abc&r=2&start=60" },
  { "sourceforge_file",   "http://heanet.dl.sourceforge.net/project/foo/1.0/foo.tar.gz?r=x" },
};
// clang-format on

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
      EXPECT_TRUE(domain_listed(lists.domains, host_of(c.url)) || path_listed)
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
    EXPECT_TRUE(domain_listed(domains, host_of(c.url)) || path_listed) << rule->name;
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

TEST(SnippetAccessLists, AllowTheListsAndDenyTheRest) {
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    ASSERT_FALSE(lists.access.empty());
    const std::set<std::string> lines(lists.access.begin(), lists.access.end());
    EXPECT_TRUE(lines.contains(std::string("allow ") + snippet.host_acl));
    EXPECT_TRUE(lines.contains(std::string("allow ") + snippet.path_acl));
    EXPECT_EQ(lists.access.back(), "deny all");
  }
}

// A rule added to the chain needs a row above, and so a look at the lists.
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
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "does not compile: " << pattern;
    return false;
  }
  const bool match = regexec(&compiled, subject.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return match;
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
  EXPECT_EQ(tunnel_hosts_of("youtube").size(), 5u);
  // then the lines of the rules (rewrite_access_test.cc holds them), and
  // nothing else
  std::vector<std::string> want_access = {
      "url_rewrite_access allow safesearch_connect safesearch_tunnels",
      "url_rewrite_access deny safesearch_connect",
  };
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
