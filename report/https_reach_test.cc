#include "report/https_reach.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storekey/store_key_chain.h"

namespace {

TEST(HttpsReach, HostsAsSquidsDstdomainMatchesThem) {
  const struct {
    std::string_view target;
    std::string_view rule;
  } cases[] = {
      {"rr4---sn-abc.googlevideo.com:443", "youtube_video"},
      {"googlevideo.com:443", "youtube_video"},  // ".googlevideo.com" is the domain too
      {"I.YTIMG.COM.:443", "youtube_thumbnail"},  // any case, a trailing dot
      {"i.ytimg.com", "youtube_thumbnail"},       // no port
      {"scontent.xx.fbcdn.net:443", "facebook_photo"},  // two rules' domain: the first
      {"ads.newsportal.example:443", "banner_swap"},    // an entry without a dot: itself
      {"x.ads.newsportal.example:443", ""},             // ... only
      {"googlevideo.com.evil.example:443", ""},
      {"notgooglevideo.com:443", ""},
      {"www.example.com:443", ""},
      {"[2001:db8::1]:443", ""},
      {":443", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.rule, store_key_tunnel_rule(c.target));
  }
}

TEST(HttpsReach, EveryHostOfTheRuleTableIsReached) {
  // From the table itself: each rule's domains (those of the snippet's
  // storeid_hosts) reach that rule, or an earlier one that lists them too.
  const auto rules = store_key_chain();
  std::size_t domains = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::string_view words = rules[i].reach.domains;
    while (!words.empty()) {
      const std::size_t space = std::min(words.find(' '), words.size());
      std::string host(words.substr(0, space));
      words.remove_prefix(std::min(space + 1, words.size()));
      if (host.starts_with('.')) {
        host = "cdn-7" + host;  // a host under the domain
      }
      SCOPED_TRACE(host);
      const std::string_view rule = store_key_tunnel_rule(host + ":443");
      bool named = false;
      for (std::size_t j = 0; j <= i; ++j) {
        named = named || rule == rules[j].name;
      }
      EXPECT_TRUE(named) << rule;
      ++domains;
    }
  }
  EXPECT_GT(domains, 20u);
}

}  // namespace
