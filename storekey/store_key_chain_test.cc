#include "storekey/store_key_chain.h"

#include <regex.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"

using namespace std::string_literals;

namespace {

struct ChainCase {
  std::string url;
  std::string reply;  // "=" for the URL unchanged
  std::string rule;   // the rule that decided; "" for none
};

Rewrite rewrite(const std::string& url) {
  return rewrite_store_key(url);
}

std::string reply_of(const std::string& url) {
  Rewrite r = rewrite(url);
  return r.changed ? r.reply : url;
}

// What one rule's row cannot show: which of two rules that both take a URL
// decides, what no rule takes, and the bytes that a search does not see.
// Each rule's own cases are the examples in its row (RowExamples below).
// clang-format off
const ChainCase kChainCases[] = {
  // the combined rule's first test alone claims nothing: a later rule decides
  {"http://a.b/speedtest/firefox/releases/win32/en-US/Setup.exe",
   "http://firefox.xCache/win32/en-US/Setup.exe", "firefox_installer"},
  // an earlier rule wins
  {"http://video.ak.fbcdn.net/speedtest/a.jpg?x=1", "http://facebook.video.xCache/a.jpg", "facebook_video"},
  // nothing decides
  {"http://www.example.com/index.html", "=", ""},
  {"http://", "=", ""},
  {"http://h", "=", ""},
  // a NUL ends what the tests see, but the key keeps every byte
  {"http://i.ytimg.com/vi/a\0b.jpg"s, "http://youtube.thumbnail.vandrel/vi/a\0b.jpg"s, "youtube_thumbnail"},
  {"http://www.example.com\0.ytimg.com/x"s, "=", ""},
  // a CR stays in the URL and in the key
  {"http://i.ytimg.com/vi/a.jpg\r", "http://youtube.thumbnail.vandrel/vi/a.jpg\r", "youtube_thumbnail"},
};
// clang-format on

// Every URL that the tests know: the rows' examples, the URLs they leave
// alone, and the cases above.
std::vector<std::string> every_known_url() {
  std::vector<std::string> urls;
  for (const Rule& rule : store_key_chain()) {
    for (const Example& example : rule.examples) {
      urls.emplace_back(example.url);
    }
    urls.insert(urls.end(), rule.untouched.begin(), rule.untouched.end());
  }
  for (const ChainCase& c : kChainCases) {
    urls.push_back(c.url);
  }
  return urls;
}

// The names under which a rule decides: its own, and its members'.
std::set<std::string> names_of(const Rule& rule) {
  std::set<std::string> names = {rule.name};
  for (const Branch& branch : rule.branches) {
    if (branch.key.host != nullptr && *branch.name != '\0') {
      names.insert(branch.name);
    }
  }
  return names;
}

// The branch of `rule` that gives `url` its key, found the slow way: the
// first whose test holds, or which has none.
int first_branch_holding(const Rule& rule, const std::string& url) {
  for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
    const Test& test = rule.branches[b].test;
    const std::string_view subject = test.subject == Subject::kDomain ? get_domain(url)
                                     : test.subject == Subject::kPath ? get_path(url, 'Y')
                                                                      : std::string_view(url);
    if (test.subject == Subject::kNone || regexMatch(test.pattern, subject) == 1) {
      return static_cast<int>(b);
    }
  }
  return -1;
}

TEST(StoreKeyChain, RepliesAndDecidingRules) {
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.url);
    const Rewrite r = rewrite(c.url);
    EXPECT_EQ(c.reply == "=" ? c.url : c.reply, reply_of(c.url));
    EXPECT_EQ(c.rule, r.rule);
  }
}

// Each row's examples get their replies from the rule itself (or, in a
// group, from a member), and the URLs it leaves alone go on unchanged.
TEST(StoreKeyChain, RowExamples) {
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    const std::set<std::string> names = names_of(rule);
    for (const Example& example : rule.examples) {
      SCOPED_TRACE(example.url);
      const Rewrite r = rewrite(example.url);
      const bool keyed = std::string_view(example.reply) != kUnchanged;
      EXPECT_EQ(keyed, r.changed);
      EXPECT_EQ(keyed ? example.reply : example.url, reply_of(example.url));
      // A group claims what none of its members takes.
      EXPECT_TRUE(keyed && rule.kind == Kind::kGroup
                      ? r.rule != rule.name && names.contains(std::string(r.rule))
                      : r.rule == rule.name)
          << r.rule;
    }
    for (const char* url : rule.untouched) {
      SCOPED_TRACE(url);
      const Rewrite r = rewrite(url);
      EXPECT_FALSE(r.changed);
      EXPECT_FALSE(names.contains(std::string(r.rule))) << r.rule;
    }
  }
}

// The examples show every way through a rule: each branch (each member of a
// group) gives the key of one of them at least, and a rule that can claim a
// URL without a key shows one such URL too.
TEST(StoreKeyChain, RowsShowEveryBranch) {
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    std::set<int> shown;
    bool claimed_unchanged = false;
    for (const Example& example : rule.examples) {
      if (std::string_view(example.reply) == kUnchanged) {
        claimed_unchanged = true;
      } else {
        shown.insert(first_branch_holding(rule, example.url));
      }
    }
    for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
      EXPECT_TRUE(shown.contains(static_cast<int>(b))) << "no example for branch " << b;
    }
    const bool can_claim_unchanged =
        (rule.kind == Kind::kClaiming || rule.kind == Kind::kGroup) &&
        std::all_of(std::begin(rule.branches), std::end(rule.branches), [](const Branch& branch) {
          return branch.key.host == nullptr || branch.test.subject != Subject::kNone;
        });
    EXPECT_EQ(can_claim_unchanged, claimed_unchanged);
  }
}

TEST(StoreKeyChain, SharedKeys) {
  const std::vector<std::vector<std::string>> groups = {
      {"http://a1.twimg.com/p/x.jpg?s=1", "http://i.ytimg.com/p/x.jpg?s=1"},
      {"http://nyc-v1.pornhub.com/a/b/c/d/e/f/g/clip.flv?fs=30&z=1",
       "http://cdn9a.video.pornhub.phncdn.com/d/e/f/g/clip.flv?fs=30&y=2"},
      {"http://update.avg.com/softw/a/f.bin", "http://b2.avg.cz/softw/b/c/f.bin"},
      {"http://www.youtube.com/videoplayback?id=v&fmt=18", "http://r1.googlevideo.com/videoplay?video_id=v&itag=18&sig=x"},
  };
  for (const std::vector<std::string>& group : groups) {
    SCOPED_TRACE(group[0]);
    for (const std::string& url : group) {
      EXPECT_TRUE(rewrite(url).changed);
      EXPECT_EQ(reply_of(group[0]), reply_of(url));
    }
  }
}

TEST(StoreKeyChain, EveryPatternCompiles) {
  std::size_t tests = 0;
  for (const Rule& rule : store_key_chain()) {
    std::vector<const char*> patterns = {rule.test.pattern};
    for (const Branch& branch : rule.branches) {
      if (branch.key.host != nullptr && branch.test.subject != Subject::kNone) {
        patterns.push_back(branch.test.pattern);
      }
    }
    for (const char* pattern : patterns) {
      SCOPED_TRACE(std::string(rule.name) + ": " + pattern);
      regex_t compiled;
      ASSERT_EQ(0, regcomp(&compiled, pattern, REG_EXTENDED | REG_NEWLINE));
      regfree(&compiled);
      ++tests;
    }
  }
  // Every test of the chain: each rule's own and each tested branch's.
  std::size_t in_table = 0;
  for (const Rule& rule : store_key_chain()) {
    in_table += 1;
    for (const Branch& branch : rule.branches) {
      in_table += branch.key.host != nullptr && branch.test.subject != Subject::kNone;
    }
  }
  EXPECT_EQ(in_table, tests);
}

// The branches of a rule, up to the first unused entry.
std::vector<Branch> branches_of(const Rule& rule) {
  std::vector<Branch> used;
  for (const Branch& branch : rule.branches) {
    if (branch.key.host == nullptr) {
      break;
    }
    used.push_back(branch);
  }
  return used;
}

// A rule's kind says how the chain runs it; its branches must be of that
// shape (store_key_chain.h), or the row says one thing and does another.
TEST(StoreKeyChain, EachKindHasItsShape) {
  std::set<std::string> names;
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    EXPECT_TRUE(names.insert(rule.name).second) << "two rules of one name";
    EXPECT_NE(rule.test.subject, Subject::kNone) << "a rule without its own test";
    const std::vector<Branch> branches = branches_of(rule);
    ASSERT_FALSE(branches.empty());
    for (std::size_t b = branches.size(); b < kMaxBranches; ++b) {
      EXPECT_EQ(rule.branches[b].key.host, nullptr) << "a branch after an unused entry";
    }
    std::size_t tested = 0;
    for (const Branch& branch : branches) {
      tested += branch.test.subject != Subject::kNone ? 1 : 0;
      EXPECT_EQ(branch.test.subject == Subject::kNone, *branch.test.pattern == '\0');
      EXPECT_EQ(rule.kind == Kind::kGroup, *branch.name != '\0')
          << "only a group's members have names of their own";
    }
    switch (rule.kind) {
      case Kind::kSingle:  // one untested branch: the key
        EXPECT_EQ(branches.size(), 1u);
        EXPECT_EQ(tested, 0u);
        break;
      case Kind::kCombined:  // one tested branch: the second test
        EXPECT_EQ(branches.size(), 1u);
        EXPECT_EQ(tested, 1u);
        break;
      case Kind::kClaiming:
        // Tested branches, and at most one untested, last: a branch after
        // it would never be tried, and one untested branch alone is a
        // single rule.
        EXPECT_GE(tested, 1u);
        EXPECT_GE(tested + 1, branches.size());
        EXPECT_TRUE(tested == branches.size() ||
                    branches.back().test.subject == Subject::kNone);
        break;
      case Kind::kGroup:  // members, each a single rule with its own test
        EXPECT_GE(branches.size(), 2u);
        EXPECT_EQ(tested, branches.size());
        for (const Branch& member : branches) {
          EXPECT_TRUE(names.insert(member.name).second) << member.name;
        }
        break;
    }
  }
}

// Where a rule can reach, which the snippets' access lists are made of
// (packaging/rule_docs.cc): hosts, or on any host paths.
TEST(StoreKeyChain, EveryRuleHasItsReach) {
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    const std::string domains = rule.reach.domains;
    const std::string paths = rule.reach.paths;
    EXPECT_NE(domains.empty(), paths.empty()) << "hosts or, on any host, paths";
    // Only a rule whose own test is on the URL can hold on any host.
    EXPECT_TRUE(paths.empty() || rule.test.subject == Subject::kUrl);
    for (const char c : domains) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == ' ')
          << domains;
    }
  }
}

TEST(StoreKeyChain, KeyHostsAndNamespaces) {
  // Each key host is a label, ".", and "vandrel" or "xCache".
  for (const Rule& rule : store_key_chain()) {
    for (const Branch& branch : rule.branches) {
      if (branch.key.host == nullptr || branch.key.recipe == Recipe::kReplacementImage) {
        continue;
      }
      const std::string host = branch.key.host;
      SCOPED_TRACE(host);
      const bool xcache = host.ends_with(".xCache");
      EXPECT_TRUE(xcache || host.ends_with(".vandrel"));
      const std::string name = rule.name;
      EXPECT_EQ(xcache, name == "facebook_video" || name == "fourshared_file" ||
                            name == "speedtest_probe" || name == "firefox_installer");
    }
  }
}

TEST(StoreKeyChain, FastPathEqualsPlainChain) {
  for (const std::string& known : every_known_url()) {
    // the URL itself and variants around the tests' edges
    for (const std::string& url :
         {known, known + "?x=1", known + "/", known.substr(0, known.size() / 2),
          "http://" + known.substr(std::min<std::size_t>(7, known.size())) + "\0"s + known}) {
      SCOPED_TRACE(url);
      const Rewrite fast = rewrite_store_key(url);
      const Rewrite plain = rewrite_store_key_plain(url);
      EXPECT_EQ(plain.rule, fast.rule);
      EXPECT_EQ(plain.changed, fast.changed);
      EXPECT_EQ(plain.reply, fast.reply);
    }
  }
}

}  // namespace
