/*
 * Checks the report's in-process answers against the helper programs they stand for. One group of
 * tests sends a shared URL set both to StoreIdAnswers or SafeSearchReach and to answer_request()
 * with the matching program's protocol and built-in chain, and requires the same outcome. The
 * others pin down fixed examples, the precedence of rule files, load errors and the fingerprint
 * that keeps reports of different chains apart. Floors on the number of keyed and filtered URLs
 * keep the comparisons from passing on a set that no rule touches.
 */
#include "report/store_key.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "helperkit/squid34_protocol.h"
#include "report/safesearch_reach.h"
#include "safesearch/brenvik_rewrite.h"
#include "storekey/vandrel_storeid.h"
#include "testing/temp_dir.h"

namespace {

// URLs of every kind: the benchmark corpus (ordinary sites, every rule's
// services, near misses, https and ftp), each also as its https and http
// twin, and a few odd ones.
std::vector<std::string> subject_urls() {
  std::vector<std::string> urls;
  for (const CorpusEntry& e : generate_corpus(kDefaultCorpusSeed, 20000)) {
    urls.push_back(e.url);
    if (e.url.starts_with("http://")) {
      urls.push_back("https://" + e.url.substr(7));
    } else if (e.url.starts_with("https://")) {
      urls.push_back("http://" + e.url.substr(8));
    }
  }
  // Edge cases: nothing at all, a scheme with nothing after it, a CONNECT target, an upper-case
  // scheme, and a URL that is already on a store key's host.
  for (const char* url :
       {"", "http://", "https://", "www.google.com:443", "HTTP://i1.ytimg.com/vi/x/0.jpg",
        "http://youtube.video.vandrel/?id=1", "https://i1.ytimg.com/vi/x/0.jpg"}) {
    urls.emplace_back(url);
  }
  return urls;
}

TEST(StoreIdAnswers, AnswersAsVandrelStoreid) {
  // One chain and one scratch serve all the URLs, so anything left over from an earlier URL that
  // changed a later answer would show up as a mismatch.
  StoreIdAnswers chain;
  Squid34Scratch scratch;
  std::size_t keys = 0;
  for (const std::string& url : subject_urls()) {
    SCOPED_TRACE(url);
    const StoreKey key = chain.key_of(url);
    // What the program answers for the URL as a request line of its own.
    const Squid34Answer answer = answer_request(vandrel_storeid_program().protocol, url, &scratch,
                                                vandrel_storeid_program().builtin);
    // An assertion, because the key and the rule are worth comparing only when both sides agree
    // that there is a key.
    ASSERT_EQ(answer.ok, key.ok);
    if (key.ok) {
      EXPECT_EQ(answer.value, key.key);
      EXPECT_EQ(answer.rule, key.rule);
      ++keys;
    }
  }
  // Without this floor the loop would also pass if both sides answered ERR to everything.
  EXPECT_GT(keys, 3000u);  // the corpus exercises the rules
}

TEST(StoreIdAnswers, Examples) {
  StoreIdAnswers chain;
  const struct {
    const char* url;
    bool ok;
    const char* rule;
    const char* key;
  } cases[] = {
      {"http://i1.ytimg.com/vi/x/0.jpg", true, "youtube_thumbnail",
       "http://youtube.thumbnail.vandrel/vi/x/0.jpg"},
      // the https URL gets its http twin's key, as it is
      {"https://i2.ytimg.com/vi/x/0.jpg", true, "youtube_thumbnail",
       "http://youtube.thumbnail.vandrel/vi/x/0.jpg"},
      // no rule; a claimed URL that no branch keys; CONNECT; another scheme
      {"http://www.example.com/", false, "", ""},
      {"http://www.youtube.com/watch?v=abc", false, "", ""},
      {"www.youtube.com:443", false, "", ""},
      {"ftp://ftp.example.org/a.tar.gz", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const StoreKey key = chain.key_of(c.url);
    EXPECT_EQ(c.ok, key.ok);
    // The table's C strings are compared by content. In the ERR rows the empty strings check that
    // rule and key are both left empty.
    EXPECT_EQ(c.rule, key.rule);
    EXPECT_EQ(c.key, key.key);
  }
}

TEST(StoreIdAnswers, RuleFilesComeBeforeTheBuiltInRules) {
  TempDir dir;
  // Fields are separated by tabs: pattern, key, and an optional rule name. The second rule has no
  // name, so its answers carry "site.rules:2", file name and line. In the first, [^?]+ stops at
  // the query: "/pub/a.iso?x=1" captures "pub/a.iso".
  const std::string rules = dir.write(
      "site.rules",
      "^http:\\/\\/(?:cdn1|mirror2)\\.files\\.example\\/(pub\\/[^?]+)\thttp://files.squid.internal/$1\tfiles\n"
      "^http:\\/\\/i\\d\\.ytimg\\.com\\/vi\\/(\\w+)\\/\thttp://thumbs.squid.internal/$1\n");
  struct Case {
    bool builtin;
    std::string url;
    bool ok;
    std::string rule;
    std::string key;
  };
  // The googlevideo URL appears with the built-in rules on and off, so only that flag explains the
  // two results. The https row matches a pattern anchored at "http:" because the chain is given
  // the http twin.
  const Case cases[] = {
      {true, "http://cdn1.files.example/pub/a.iso?x=1", true, "files",
       "http://files.squid.internal/pub/a.iso"},
      {true, "https://mirror2.files.example/pub/a.iso", true, "files",
       "http://files.squid.internal/pub/a.iso"},
      // The file's rule overrides the built-in youtube_thumbnail.
      {true, "http://i1.ytimg.com/vi/abc/0.jpg", true, "site.rules:2",
       "http://thumbs.squid.internal/abc"},
      // No file rule: the built-in chain, or nothing without it.
      {true, "http://r4---sn-a.googlevideo.com/videoplayback?id=7f&itag=22", true,
       "youtube_video",
       "http://youtube.video.vandrel/?id=7f&quality=22&redirect_counter=&begin=&range="},
      {false, "http://r4---sn-a.googlevideo.com/videoplayback?id=7f&itag=22", false, "", ""},
      {false, "http://cdn1.files.example/pub/b.iso", true, "files",
       "http://files.squid.internal/pub/b.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new chain for each case, since the cases differ in whether the built-in rules are loaded.
    StoreIdAnswers chain;
    std::string error;
    ASSERT_TRUE(chain.load(StoreKeyRules{{rules}, c.builtin}, &error)) << error;
    const StoreKey key = chain.key_of(c.url);
    EXPECT_EQ(c.ok, key.ok);
    EXPECT_EQ(c.rule, key.rule);
    EXPECT_EQ(c.key, key.key);
  }
  // The rule files are part of what tells reports apart.
  StoreIdAnswers plain;
  StoreIdAnswers with_files;
  std::string error;
  ASSERT_TRUE(with_files.load(StoreKeyRules{{rules}, true}, &error));
  // Both chains have the built-in rules, so only the rule file can make the texts differ.
  EXPECT_NE(plain.fingerprint(), with_files.fingerprint());
}

TEST(StoreIdAnswers, FingerprintFollowsWhatMakesKeys) {
  // Each change to the built-in rules that can change a key changes the
  // fingerprint: a copy of the table with one thing changed, a recipe that
  // builds its keys otherwise, another build setting.
  const BuiltinKeys built;
  const std::string base = builtin_keys_text(built);
  EXPECT_EQ(base, builtin_keys_text(BuiltinKeys{}));  // the same build: the same text
  std::vector<Rule> table(built.rules.begin(), built.rules.end());
  // Guards the changes below that index rows 0 and 1 directly.
  ASSERT_GT(table.size(), 10u);
  // Applies one change to a fresh copy of the table, so the cases stay independent. keys.rules
  // only views `copy`, which must live until the text has been built; the text is returned as a
  // string of its own.
  const auto with = [&](auto change) {
    std::vector<Rule> copy = table;
    change(copy);
    BuiltinKeys keys;
    keys.rules = copy;
    return builtin_keys_text(keys);
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a rule's test", with([](std::vector<Rule>& t) { t[0].test.pattern = "x"; })},
      {"a rule's name", with([](std::vector<Rule>& t) { t[1].name = "renamed"; })},
      {"the order of rules", with([](std::vector<Rule>& t) { std::swap(t[0], t[1]); })},
      {"a rule less", with([](std::vector<Rule>& t) { t.pop_back(); })},
      {"a rule's hosts", with([](std::vector<Rule>& t) { t[0].reach.domains = ".other.example"; })},
      {"a key host", with([](std::vector<Rule>& t) { t[0].branches[0].key.host = "other.host"; })},
      {"a recipe", with([](std::vector<Rule>& t) {
         Key& key = t[0].branches[0].key;
         // Picks a recipe that is sure to differ: kPathKey becomes kPathAndQueryKey, and any other
         // becomes kPathKey.
         key.recipe = key.recipe == Recipe::kPathKey ? Recipe::kPathAndQueryKey : Recipe::kPathKey;
       })},
      {"a key prefix", with([](std::vector<Rule>& t) {
         // Changes every kFileKey branch. If the table had none, the copy would equal the original
         // and the case would fail.
         for (Rule& rule : t) {
           for (Branch& branch : rule.branches) {
             if (branch.key.recipe == Recipe::kFileKey) {
               branch.key.text = "other/";
             }
           }
         }
       })},
      {"a branch's test", with([](std::vector<Rule>& t) {
         for (Rule& rule : t) {
           if (rule.kind == Kind::kClaiming) {
             // The leading :: is needed: inside a TEST body, plain Test names the gtest base
             // class.
             rule.branches[0].test = ::Test{Subject::kUrl, "y"};
           }
         }
       })},
      {"a recipe's code", [&] {
         BuiltinKeys keys;
         // The table stays as it is here, so only the keys made of the probe URLs can reveal the
         // change. That needs at least one probe to get a kStreamKey key.
         keys.recipe = [](const Key& key, std::string_view url, std::string* out) {
           const bool made = build_key(key, url, out);
           if (made && key.recipe == Recipe::kStreamKey) {
             out->append("&changed");
           }
           return made;
         };
         return builtin_keys_text(keys);
       }()},
      {"the banner host", [] {
         BuiltinKeys keys;
         keys.banner_host = "ads.other.example";
         return builtin_keys_text(keys);
       }()},
      {"the replacement banner", [] {
         BuiltinKeys keys;
         keys.banner_image = "http://img.other.example/x.gif";
         return builtin_keys_text(keys);
       }()},
      {"the limit on a key's length", [] {
         BuiltinKeys keys;
         // One byte less, the smallest change that the text has to show.
         keys.value_limit -= 1;
         return builtin_keys_text(keys);
       }()},
      {"the reply to a longer key", [] {
         BuiltinKeys keys;
         keys.over_limit_key = "status=307 url";
         return builtin_keys_text(keys);
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_NE(base, c.text) << c.what;
  }
  EXPECT_NE(std::string::npos, base.find(built.banner_image));
}

TEST(StoreIdAnswers, RuleFileProblemsAreRefused) {
  TempDir dir;
  const std::string bad = dir.write("bad.rules", "^http://(a)\thttp://k.internal/$2\n");
  StoreIdAnswers chain;
  std::string error;
  EXPECT_FALSE(chain.load(StoreKeyRules{{bad}, true}, &error));
  EXPECT_TRUE(error.starts_with(bad + ":1: ")) << error;
  // A file that cannot be read has no line to name, so the message says 0. `error` still holds the
  // previous message, which must be replaced and not added to.
  EXPECT_FALSE(chain.load(StoreKeyRules{{dir.path() + "/missing.rules"}, true}, &error));
  EXPECT_TRUE(error.starts_with(dir.path() + "/missing.rules:0: ")) << error;
}

TEST(SafeSearchReach, FiltersAsBrenvikRewrite) {
  SafeSearchReach reach;
  Squid34Scratch scratch;
  std::size_t filtered = 0;
  for (const std::string& url : subject_urls()) {
    SCOPED_TRACE(url);
    const Squid34Answer answer = answer_request(brenvik_rewrite_program().protocol, url, &scratch,
                                                brenvik_rewrite_program().builtin);
    const bool plain = url.starts_with("http://");
    const std::string_view rule = reach.filtering_rule(url);
    EXPECT_EQ(plain && answer.ok, !rule.empty());
    if (!rule.empty()) {
      EXPECT_EQ(answer.rule, rule);
      ++filtered;
    }
  }
  EXPECT_GT(filtered, 500u);
}

TEST(SafeSearchReach, SearchHosts) {
  SafeSearchReach reach;
  const struct {
    const char* target;
    const char* rule;
  } cases[] = {
      // brenvik-rewrite sends these to a SafeSearch address
      {"www.google.com:443", "google_tunnel"},
      {"www.google.co.id:443", "google_tunnel"},
      {"google.com:443", "google_tunnel"},
      {"WWW.GOOGLE.DE.:443", "google_tunnel"},
      {"www.bing.com:443", "bing_tunnel"},
      {"www.youtube.com:443", "youtube_tunnel"},
      {"m.youtube.com:8443", "youtube_tunnel"},
      {"duckduckgo.com:443", "duckduckgo_tunnel"},
      // nothing can filter these: no address (Yahoo, Ask), another host of
      // an engine, no port
      {"mail.google.com:443", "google_safe"},
      {"www.google.com.evil.example:443", "google_safe"},  // passes the rule's host test
      {"search.yahoo.com:443", "yahoo_safe"},
      {"id.search.yahoo.com:443", "yahoo_safe"},
      {"www.yahoo.com:443", ""},
      {"cn.bing.com:443", "bing_tunnel"},  // another name of the same service
      {"bing.com", "bing_safe"},  // no port
      {"youtube.com:443", "youtube_tunnel"},
      {"www.ask.com:443", "ask_safe"},
      {"duckduckgo.com", ""},  // no port, and no rule of the chain
      {"www.example.com:443", ""},
      {"[2001:db8::1]:443", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.rule, reach.search_host_rule(c.target));
    // sent_to_safesearch() gets only the rule's name. It must be true for exactly the names ending
    // in "_tunnel": "bing_tunnel" yes, "bing_safe" and the empty name no.
    EXPECT_EQ(std::string_view(c.rule).ends_with("_tunnel"),
              SafeSearchReach::sent_to_safesearch(c.rule));
  }
}

}  // namespace
