/*
 * Checks which CONNECT targets are answered, with which address and rule name, and how settings
 * and options change that. Fixed tables drive the first three tests: targets under the default
 * settings, settings against one host per engine, and option sequences against the resulting
 * summary line and message. The last test walks the host table itself, so a host added there is
 * checked without a new row here. The tests share no mutable state. Bit numbers and the order of
 * expected replies follow the row order of search_tunnels(): google, youtube, bing, duckduckgo.
 */
#include "safesearch/search_tunnels.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// One target and what it must yield under the default settings. `reply` and `rule` are either both
// null or both set, because a target without an answer has neither an address nor a rule name.
struct TunnelCase {
  std::string target;
  const char* reply;  // null: no answer
  const char* rule;
};

// clang-format off
const TunnelCase kTunnelCases[] = {
  // each engine's hosts, the port kept
  {"www.google.com:443",            "forcesafesearch.google.com:443",   "google_tunnel"},
  {"google.com:443",                "forcesafesearch.google.com:443",   "google_tunnel"},
  {"www.google.co.uk:443",          "forcesafesearch.google.com:443",   "google_tunnel"},
  {"google.de:443",                 "forcesafesearch.google.com:443",   "google_tunnel"},
  {"www.google.com.au:443",         "forcesafesearch.google.com:443",   "google_tunnel"},
  {"www.google.co.id:443",          "forcesafesearch.google.com:443",   "google_tunnel"},
  {"google.cat:443",                "forcesafesearch.google.com:443",   "google_tunnel"},
  {"www.youtube.com:443",           "restrict.youtube.com:443",         "youtube_tunnel"},
  {"m.youtube.com:443",             "restrict.youtube.com:443",         "youtube_tunnel"},
  {"youtubei.googleapis.com:443",   "restrict.youtube.com:443",         "youtube_tunnel"},
  {"youtube.googleapis.com:443",    "restrict.youtube.com:443",         "youtube_tunnel"},
  {"www.youtube-nocookie.com:443",  "restrict.youtube.com:443",         "youtube_tunnel"},
  {"www.bing.com:443",              "strict.bing.com:443",              "bing_tunnel"},
  {"duckduckgo.com:443",            "safe.duckduckgo.com:443",          "duckduckgo_tunnel"},
  {"www.duckduckgo.com:443",        "safe.duckduckgo.com:443",          "duckduckgo_tunnel"},
  // other names of the services: the same addresses
  {"ipv4.google.com:443",           "forcesafesearch.google.com:443",   "google_tunnel"},
  {"ipv6.google.com:443",           "forcesafesearch.google.com:443",   "google_tunnel"},
  {"encrypted.google.com:443",      "forcesafesearch.google.com:443",   "google_tunnel"},
  {"youtube.com:443",               "restrict.youtube.com:443",         "youtube_tunnel"},
  {"music.youtube.com:443",         "restrict.youtube.com:443",         "youtube_tunnel"},
  {"youtube-nocookie.com:443",      "restrict.youtube.com:443",         "youtube_tunnel"},
  {"bing.com:443",                  "strict.bing.com:443",              "bing_tunnel"},
  {"cn.bing.com:443",               "strict.bing.com:443",              "bing_tunnel"},
  {"html.duckduckgo.com:443",       "safe.duckduckgo.com:443",          "duckduckgo_tunnel"},
  {"lite.duckduckgo.com:443",       "safe.duckduckgo.com:443",          "duckduckgo_tunnel"},
  {"HTML.DuckDuckGo.com.:443",      "safe.duckduckgo.com:443",          "duckduckgo_tunnel"},
  // their look-alikes, and names that are not the service's
  {"www.ipv4.google.com:443",       nullptr,                            nullptr},
  {"www.cn.bing.com:443",           nullptr,                            nullptr},
  {"music.youtube.com.evil.example:443", nullptr,                       nullptr},
  {"duckduckgo.com.cn:443",         nullptr,                            nullptr},
  {"news.google.com:443",           nullptr,                            nullptr},
  // letter case: DNS names have none
  {"WWW.GOOGLE.COM:443",            "forcesafesearch.google.com:443",   "google_tunnel"},
  {"Www.Bing.Com:443",              "strict.bing.com:443",              "bing_tunnel"},
  // one trailing dot names the same host; two do not
  {"www.google.com.:443",           "forcesafesearch.google.com:443",   "google_tunnel"},
  {"M.YouTube.com.:443",            "restrict.youtube.com:443",         "youtube_tunnel"},
  {"www.google.com..:443",          nullptr,                            nullptr},
  {".:443",                         nullptr,                            nullptr},
  // other ports are kept; a port must be a port number
  {"www.google.com:80",             "forcesafesearch.google.com:80",    "google_tunnel"},
  {"www.bing.com:8443",             "strict.bing.com:8443",             "bing_tunnel"},
  {"www.google.com:65535",          "forcesafesearch.google.com:65535", "google_tunnel"},
  {"www.google.com:65536",          nullptr,                            nullptr},
  {"www.google.com:0",              nullptr,                            nullptr},
  {"www.google.com:0443",           nullptr,                            nullptr},
  {"www.google.com:+443",           nullptr,                            nullptr},
  {"www.google.com:443 ",           nullptr,                            nullptr},
  {"www.google.com:",               nullptr,                            nullptr},
  {"www.google.com",                nullptr,                            nullptr},
  {"www.google.com:443:443",        nullptr,                            nullptr},
  {":443",                          nullptr,                            nullptr},
  // other hosts of the engines, and look-alikes
  {"mail.google.com:443",           nullptr,                            nullptr},
  {"docs.google.com:443",           nullptr,                            nullptr},
  {"www.google.com.evil.example:443", nullptr,                          nullptr},
  {"google.com.evil.example:443",   nullptr,                            nullptr},
  {"notgoogle.com:443",             nullptr,                            nullptr},
  {"www.notgoogle.com:443",         nullptr,                            nullptr},
  {"wwww.google.com:443",           nullptr,                            nullptr},
  {"www.www.google.com:443",        nullptr,                            nullptr},
  {"google.co.evil:443",            nullptr,                            nullptr},
  {"google.com.xx:443",             nullptr,                            nullptr},
  {"www.google:443",                nullptr,                            nullptr},
  {"www.m.youtube.com:443",         nullptr,                            nullptr},
  {"www.youtube.googleapis.com:443", nullptr,                           nullptr},
  {"safe.duckduckgo.com:443",       nullptr,                            nullptr},
  {"forcesafesearch.google.com:443", nullptr,                           nullptr},
  {"search.yahoo.com:443",          nullptr,                            nullptr},
  {"www.ask.com:443",               nullptr,                            nullptr},
  {"www.example.com:443",           nullptr,                            nullptr},
  // addresses and odd forms
  {"142.250.185.68:443",            nullptr,                            nullptr},
  {"[2a00:1450:4001:80b::2004]:443", nullptr,                           nullptr},
  {"[::1]:443",                     nullptr,                            nullptr},
  {"http://www.google.com/",        nullptr,                            nullptr},
  {"https://www.google.com:443",    nullptr,                            nullptr},
  {"www.google.com/:443",           nullptr,                            nullptr},
  {" www.google.com:443",           nullptr,                            nullptr},
  {"www.google.com\t:443",          nullptr,                            nullptr},
  {"www.google.com\0:443"s,         nullptr,                            nullptr},
  {"www.google.com\0.evil:443"s,    nullptr,                            nullptr},
  {"",                              nullptr,                            nullptr},
  {std::string(300, 'a') + ".google.com:443", nullptr,                  nullptr},
};
// clang-format on

TEST(SearchTunnels, AnswersExactlyTheTableHosts) {
  for (const TunnelCase& c : kTunnelCases) {
    SCOPED_TRACE(c.target);
    // The buffer holds text on purpose: only its memory may be reused, not its contents. A target
    // without an answer must still give an empty `reply`, so "left over" showing through fails the
    // row, and so does an address appended after it.
    const Rewrite r = answer_search_tunnel(c.target, TunnelSettings{}, "left over");
    EXPECT_EQ(c.reply != nullptr, r.changed);
    // A null in the table becomes "" here, since the result is compared as text and a null pointer
    // has none. An unanswered target must therefore leave both reply and rule empty, besides being
    // unchanged.
    EXPECT_EQ(c.reply != nullptr ? c.reply : "", r.reply);
    EXPECT_EQ(c.rule != nullptr ? c.rule : "", r.rule);
  }
}

// Each setting against one host of each engine.
TEST(SearchTunnels, Settings) {
  // One host per engine, in the order of the table's rows. The index into this list is also the
  // index into `replies` below, so both must keep the same order and length.
  const char* const kTargets[] = {"www.google.de:443", "www.youtube.com:443", "www.bing.com:443",
                                  "duckduckgo.com:443"};
  TunnelSettings moderate;
  moderate.youtube = YouTubeLevel::kModerate;
  TunnelSettings youtube_off;
  // YouTube can be silenced in two ways: by its level, as here, or by its bit in `engines_off`, as
  // in `youtube_moderate_but_off`. Both must give no answer.
  youtube_off.youtube = YouTubeLevel::kOff;
  TunnelSettings bing_off;
  // Bit 2 is the third row, bing. Inserting a row before it in the table shifts these bits, and
  // the masks here have to follow.
  bing_off.engines_off = 1u << 2;
  TunnelSettings google_and_ddg_off;
  // The shifts bind tighter than `|`, so this is 1 | 8 = 9: bits 0 and 3, google and duckduckgo.
  google_and_ddg_off.engines_off = 1u << 0 | 1u << 3;
  TunnelSettings all_off;
  // `engines_off` stays 0 and the level stays Strict, so the silence on all four targets comes
  // from this flag alone.
  all_off.all_off = true;
  // Copied from `moderate`, so the level still selects an address while bit 1 turns the engine
  // off. The empty reply expected for it pins down that the bit wins over the level.
  TunnelSettings youtube_moderate_but_off = moderate;
  youtube_moderate_but_off.engines_off = 1u << 1;
  // clang-format off
  const struct {
    const char* what;
    TunnelSettings settings;
    const char* replies[4];  // "" for no answer
  } kRows[] = {
    {"default",       TunnelSettings{}, {"forcesafesearch.google.com:443", "restrict.youtube.com:443",         "strict.bing.com:443", "safe.duckduckgo.com:443"}},
    {"moderate",      moderate,         {"forcesafesearch.google.com:443", "restrictmoderate.youtube.com:443", "strict.bing.com:443", "safe.duckduckgo.com:443"}},
    {"youtube off",   youtube_off,      {"forcesafesearch.google.com:443", "",                                 "strict.bing.com:443", "safe.duckduckgo.com:443"}},
    {"bing off",      bing_off,         {"forcesafesearch.google.com:443", "restrict.youtube.com:443",         "",                    "safe.duckduckgo.com:443"}},
    {"two off",       google_and_ddg_off, {"",                             "restrict.youtube.com:443",         "strict.bing.com:443", ""}},
    {"moderate, off", youtube_moderate_but_off, {"forcesafesearch.google.com:443", "",                     "strict.bing.com:443", "safe.duckduckgo.com:443"}},
    {"all off",       all_off,          {"",                               "",                                 "",                    ""}},
  };
  // clang-format on
  for (const auto& row : kRows) {
    for (std::size_t i = 0; i < std::size(kTargets); ++i) {
      SCOPED_TRACE(std::string(row.what) + ": " + kTargets[i]);
      const Rewrite r = answer_search_tunnel(kTargets[i], row.settings);
      EXPECT_EQ(row.replies[i], r.reply);
      // `replies` holds "" and not null for no answer, so the first character can be read without
      // a null check. For "bing off" this expects `changed` to be false at index 2 and true at 0,
      // 1 and 3.
      EXPECT_EQ(*row.replies[i] != '\0', r.changed);
    }
  }
}

// Each row starts from default settings, applies its options in order, then checks the combined
// result, the message and the summary. The summary covers every engine in one string, so an option
// that also disturbs another engine is caught.
TEST(SearchTunnels, Options) {
  // clang-format off
  const struct {
    // Name and value pairs in command-line order; the empty list checks the defaults. A later
    // --youtube replaces an earlier one, so moderate and then strict ends as strict, while
    // --no-tunnel adds up, so three of them leave only bing answered.
    std::vector<std::pair<std::string, std::string>> options;
    bool ok;
    const char* in_force;
    // The text left in `problem` after the last option. Rows that succeed expect "", which also
    // checks that a successful call writes no message.
    const char* problem;
  } kRows[] = {
    {{}, true,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com", ""},
    {{{"--youtube", "moderate"}}, true,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrictmoderate.youtube.com (moderate), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com", ""},
    {{{"--youtube", "moderate"}, {"--youtube", "strict"}}, true,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com", ""},
    {{{"--youtube", "off"}, {"--no-tunnel", "bing"}}, true,
     "tunnels: google -> forcesafesearch.google.com, youtube off, bing off, "
     "duckduckgo -> safe.duckduckgo.com", ""},
    {{{"--no-tunnel", "google"}, {"--no-tunnel", "duckduckgo"}, {"--no-tunnel", "youtube"}}, true,
     "tunnels: google off, youtube off, bing -> strict.bing.com, duckduckgo off", ""},
    {{{"--no-tunnels", ""}}, true, "tunnels: off", ""},
    // a value that names nothing: the safe default stays, and a message says so
    {{{"--youtube", "moderate"}, {"--youtube", "Strict"}}, false,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrictmoderate.youtube.com (moderate), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com",
     "--youtube takes strict, moderate or off, not \"Strict\": YouTube's tunnels stay Strict"},
    {{{"--youtube", ""}}, false,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com",
     "--youtube takes strict, moderate or off, not \"\": YouTube's tunnels stay Strict"},
    {{{"--no-tunnel", "gogle"}}, false,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com",
     "--no-tunnel takes google, youtube, bing or duckduckgo, not \"gogle\": every engine's "
     "tunnels stay answered"},
    {{{"--no-tunnel", "yahoo"}}, false,
     "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
     "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com",
     "--no-tunnel takes google, youtube, bing or duckduckgo, not \"yahoo\": every engine's "
     "tunnels stay answered"},
  };
  // clang-format on
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in_force);
    TunnelSettings settings;
    // True at the start, so that the row without options counts as a success.
    bool ok = true;
    std::string problem;
    for (const auto& [name, value] : row.options) {
      // The call stands to the left of `&&` so that it runs even after an earlier failure; with
      // `ok` first, short-circuiting would skip the remaining options. A failure still sticks,
      // because a later true && false stays false.
      ok = apply_tunnel_option(name, value, &settings, &problem) && ok;
    }
    EXPECT_EQ(row.ok, ok);
    EXPECT_EQ(row.problem, problem);
    // The whole line is compared, so the order of the engines, the wording and a stray newline all
    // count.
    EXPECT_EQ(row.in_force, describe_tunnel_settings(settings));
  }
}

// The table: every host in lower case, made of DNS letters, digits, dots and
// hyphens, held by one row only; every Google domain google.XX,
// google.co.XX or google.com.XX (XX a country), or google.com or
// google.cat (other names aside).
TEST(SearchTunnels, TableHosts) {
  // Kept across all rows, so a host repeated within one row and a host held by two rows both fail
  // the insert below. A shared host would leave it open which address answers it.
  std::set<std::string> seen;
  std::size_t google_domains = 0;
  for (const SearchTunnel& tunnel : search_tunnels()) {
    SCOPED_TRACE(tunnel.name);
    // Ties the rule name to the option name: engine "bing" must have the rule "bing_tunnel". The
    // std::string on the left makes this a comparison of text, not of two pointers.
    EXPECT_EQ(std::string(tunnel.engine) + "_tunnel", tunnel.name);
    const std::vector<std::string> hosts = tunnel_hosts(tunnel);
    // An ASSERT, because with no hosts the loop below would check nothing and the row would pass
    // unnoticed.
    ASSERT_FALSE(hosts.empty());
    for (const std::string& host : hosts) {
      SCOPED_TRACE(host);
      EXPECT_TRUE(seen.insert(host).second) << "listed twice";
      for (char c : host) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
      }
      EXPECT_FALSE(host.starts_with('.') || host.ends_with('.') ||
                   host.find("..") != std::string::npos);
      // Each host is answered, in capitals too.
      std::string upper = host;
      for (char& c : upper) {
        // std::toupper is undefined for negative values other than EOF, which a plain char can
        // hold, hence the cast to unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      EXPECT_EQ(tunnel.name, answer_search_tunnel(upper + ":443", TunnelSettings{}).rule);
      // The spaces added around both strings make this a whole-word search. Without them,
      // "google.com" would be found inside an entry such as "ipv4.google.com" and would wrongly
      // count as an other name.
      const bool other_name =
          (" " + std::string(tunnel.other_names) + " ").find(" " + host + " ") != std::string::npos;
      if (tunnel.www_too && !host.starts_with("www.") && !other_name) {
        ++google_domains;
        // Drops the first 7 characters before the prefix itself is checked; a longer host with a
        // different start is caught by starts_with() below. "google.de" leaves "de", and
        // "google.co.uk" leaves "co.uk".
        std::string rest = host.substr(std::string("google.").size());
        if (rest.starts_with("co.") || rest.starts_with("com.")) {
          // Cuts through the first dot: "co.uk" becomes "uk" and "com.au" becomes "au". Plain
          // "google.com" leaves "com", which has no dot after it and is not cut.
          rest = rest.substr(rest.find('.') + 1);
        }
        // Only the length of the country part is checked, not whether such a country exists. "com"
        // and "cat" have three letters, so those two domains are named as exceptions.
        EXPECT_TRUE(host.starts_with("google.") &&
                    (rest.size() == 2 || host == "google.com" || host == "google.cat"));
      }
    }
  }
  // A lower bound, so domains can be added without touching the test. It catches a table that lost
  // many domains or its `www_too` flag, which the checks per host would not notice.
  EXPECT_GT(google_domains, 180u);
}

}  // namespace
