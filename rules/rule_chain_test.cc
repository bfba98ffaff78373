#include "rules/rule_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helperkit/file_io.h"
#include "helperkit/url_toolkit.h"
#include "testing/corpus.h"
#include "testing/memory_file.h"
#include "testing/suffix_chain.h"
#include "testing/temp_dir.h"

using namespace std::string_literals;

namespace {

std::vector<FileRule> rules_of(std::string_view bytes, std::string_view file = "t.rules") {
  RuleFile parsed = parse_rule_file(file, bytes);
  EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front();
  return std::move(parsed.rules);
}

// A built-in chain that changes every URL, so that the tests see when it
// was asked.
const SuffixChain builtin("builtin", "#");

struct ChainCase {
  std::string url;
  std::string rule;  // "" when nobody decided
  bool changed;
  std::string reply;  // when changed
};

void expect_chain(const RewriteChain& chain, const std::vector<ChainCase>& cases) {
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.url);
    const Rewrite got = chain.rewrite(c.url, {});
    EXPECT_EQ(c.rule, got.rule);
    EXPECT_EQ(c.changed, got.changed);
    if (c.changed) {
      EXPECT_EQ(c.reply, got.reply);
    }
  }
}

TEST(FileRuleChain, FirstMatchInFileOrderThenTheBuiltInChain) {
  const FileRuleChain chain(
      rules_of(
          "# overrides first\n"
          "^http:\\/\\/i\\d\\.ytimg\\.com\\/vi\\/([\\w-]+)\\/\thttp://yt.squid.internal/$1\tyt\n"
          "^http:\\/\\/[^\\.]+\\.dl\\.sourceforge\\.net\\/(.*)\thttp://"
          "dl.sourceforge.net.squid.internal/$1\n"
          "\\.sourceforge\\.net\\/\thttp://never/\tlater\n"
          "^http:\\/\\/h\\/(a)?(b)(c)\thttp://k/$1-$2-$3-$10-$21\tgroups\n"
          "^http:\\/\\/same\\/\thttp://same/\tfixed\n"),
      &builtin);
  // clang-format off
  expect_chain(chain, {
      {"http://i3.ytimg.com/vi/ab-c_9/hq.jpg", "yt", true, "http://yt.squid.internal/ab-c_9"},
      {"http://heanet.dl.sourceforge.net/p/x.tgz", "t.rules:3", true, "http://dl.sourceforge.net.squid.internal/p/x.tgz"},
      {"http://a.b.sourceforge.net/x", "later", true, "http://never/"},
      // a group that did not take part is empty; a digit after $N is text
      {"http://h/bc", "groups", true, "http://k/-b-c-0-b1"},
      {"http://h/abc", "groups", true, "http://k/a-b-c-a0-b1"},
      // a rule's reply is a change even when it equals the URL
      {"http://same/", "fixed", true, "http://same/"},
      // no file rule: the built-in chain
      {"http://www.example.com/", "builtin", true, "http://www.example.com/#"},
      // the URL alone is matched, bytes and all
      {"http://h/b\0c"s, "builtin", true, "http://h/b\0c#"s},
  });
  // clang-format on
}

TEST(FileRuleChain, WithoutBuiltInChain) {
  const FileRuleChain chain(rules_of("a\\/(x)\thttp://k/$1\n"), nullptr);
  // clang-format off
  expect_chain(chain, {
      {"http://h/a/x", "t.rules:1", true, "http://k/x"},
      {"http://h/b", "", false, ""},
  });
  // clang-format on
}

TEST(FileRuleChain, AMatchPcreCannotFinishDecidesUnchanged) {
  // Taking the later rule instead could give a key the first one would not.
  const FileRuleChain chain(rules_of("^http:\\/\\/h\\/(\\w+\\s?)*$\thttp://first/\tslow\n"
                                     "^http:\\/\\/h\\/\thttp://second/\tsecond\n"),
                            &builtin);
  // clang-format off
  expect_chain(chain, {
      {"http://h/" + std::string(40, 'a') + "!", "slow", false, ""},
      {"http://h/" + std::string(10, 'a'), "slow", true, "http://first/"},
      {"http://h/!", "second", true, "http://second/"},
  });
  // clang-format on
}

// A built-in chain for what the file rules cannot decide.
const SuffixChain fallback("fallback", "&safe");

long long g_now = 1000;
long long test_clock() {
  return g_now;
}

// What a rule cannot decide -- a match PCRE2 cannot finish, the request's
// budget spent across rules, a template over the reply limit -- goes to the
// `undecided` step (brenvik-rewrite's built-in rules), never to a later
// rule; without one it is unchanged (ERR). Each is noted, at most once a
// minute, naming the rule.
TEST(FileRuleChain, WhatARuleCannotDecideGoesToTheUndecidedStep) {
  std::string rules =
      "([a-z0-9]+[.-]?)+\\.ads\\.example\\.com\\/\thttp://blank.example/1x1.gif\tad_blank\n"
      "^http:\\/\\/long\\/(.*)\thttp://k/$1$1$1$1$1\tlong\n";
  // Twenty rules each dear but finishing alone: together more than a
  // request's budget.
  for (int i = 0; i < 20; ++i) {
    rules += "^http:\\/\\/h\\/(a+)+b$\thttp://never/\n";
  }
  rules += "^http:\\/\\/h\\/\thttp://last/\tlast\n";
  const std::string search = "http://www.google.com/search?q=porn&x=";
  const std::string crafted = search + std::string(28, 'a') + "_.ads.example.com/";
  const std::string dear = "http://h/" + std::string(16, 'a') + "b!";
  RuleChainSettings settings;
  settings.builtin = &builtin;
  settings.undecided = &fallback;
  settings.reply_limit = 100;
  settings.log_fd = memory_file();
  settings.program = "prog";
  settings.clock = test_clock;
  // The units alone here, time being out of reach (a loaded or
  // instrumented machine is slow); time is tested in rule_regex_test.cc.
  settings.match_time = 3'600'000'000'000;
  {
    const FileRuleChain chain(rules_of(rules, "/etc/r.rules"), settings);
    // clang-format off
    expect_chain(chain, {
        {crafted, "fallback", true, crafted + "&safe"},
        {search + std::string(10, 'a') + "_.ads.example.com/", "builtin", true, search + std::string(10, 'a') + "_.ads.example.com/#"},
        {"http://x.ads.example.com/", "ad_blank", true, "http://blank.example/1x1.gif"},
        {"http://long/" + std::string(17, 'x'), "long", true, "http://k/" + std::string(85, 'x')},
        {"http://long/" + std::string(19, 'x'), "fallback", true, "http://long/" + std::string(19, 'x') + "&safe"},
        {dear, "fallback", true, dear + "&safe"},
        {"http://h/ab", "r.rules:3", true, "http://never/"},
        {"http://h/c", "last", true, "http://last/"},
        {"http://other/", "builtin", true, "http://other/#"},
    });
    // clang-format on
    g_now += kNoteInterval - 1;
    chain.rewrite(crafted, {});
    g_now += 1;
    chain.rewrite(dear, {});
  }
  EXPECT_EQ("prog: rule ad_blank (/etc/r.rules:1) could not decide \"" + crafted +
                "\" (the rule's match limit); the built-in rules answered it\n"
                // three rules charged in full, the fourth paid with the rest
                "prog: rule r.rules:7 (/etc/r.rules:7) could not decide \"" +
                dear +
                "\" (the request's matching budget is spent); the built-in rules answered it (3 "
                "more since the last note)\n",
            memory_file_contents(settings.log_fd));
  close(settings.log_fd);

  // vandrel-storeid: unchanged, the rule named.
  settings.undecided = nullptr;
  settings.log_fd = -1;
  const FileRuleChain chain(rules_of(rules, "/etc/r.rules"), settings);
  // clang-format off
  expect_chain(chain, {
      {crafted, "ad_blank", false, ""},
      {"http://long/" + std::string(19, 'x'), "long", false, ""},
      {"http://h/c", "last", true, "http://last/"},
  });
  // clang-format on
}

// --check's probe: rules that run away on a crafted URL are named, with the
// URL -- also two ".*" around a "/", quadratic on 8 KB of slashes; ordinary
// rules, and the community database's, are not.
TEST(RuleSet, RunawayRulesAreFoundOnCraftedUrls) {
  const std::vector<FileRule> rules = rules_of(
      "([a-z0-9]+[.-]?)+\\.ads\\.example\\.com\\/\thttp://blank.example/1x1.gif\tad_blank\n"
      "^http:\\/\\/h\\/(a+)+b$\thttp://k/\tnested\n"
      "(*NO_JIT)(.*a){20}$\thttp://k/\tinterpreted\n"
      "^http:\\/\\/[^\\/]+\\.googlevideo\\.com\\/videoplayback\\?(?:.*&)?id=(\\w+)\thttp://v/"
      "$1\tordinary\n"
      "^http:\\/\\/([^/]+)\\/(.*)\\/(.*)\\.jpg\thttp://j/$1/$3\tnested_stars\n");
  std::vector<std::string> warnings;
  warn_runaway_rules(rules, &warnings);
  ASSERT_EQ(4u, warnings.size());
  EXPECT_EQ(
      "t.rules:1: warning: rule ad_blank cannot be decided on a crafted URL of 57 bytes (the "
      "rule's match limit): \"http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!.ads.example.com/\" (a "
      "request like it gets the answer of an undecided rule)",
      warnings[0]);
  EXPECT_TRUE(warnings[1].starts_with("t.rules:2: warning: rule nested ")) << warnings[1];
  EXPECT_TRUE(warnings[2].starts_with("t.rules:3: warning: rule interpreted ")) << warnings[2];
  EXPECT_TRUE(
      warnings[3].starts_with("t.rules:5: warning: rule nested_stars cannot be decided on "
                              "a crafted URL of 8014 bytes (the rule's match limit): "
                              "\"http://h/.jpg////"))
      << warnings[3];
  warnings.clear();
  std::string community;
  int error = 0;
  ASSERT_TRUE(read_file(std::string(RULES_TESTDATA_DIR) + "/community.rules", &community, &error));
  warn_runaway_rules(rules_of(community), &warnings);
  warn_runaway_rules(rules_of(generate_rule_file(kDefaultCorpusSeed, 200)), &warnings);
  EXPECT_EQ(std::vector<std::string>{}, warnings);
}

// The screen only saves work: on the corpus and generated rule files, every
// URL gets the rule (and reply) that trying every rule in turn gives.
TEST(RuleSet, ScreenedEqualsUnscreened) {
  // (Trying every one of 1,000 rules on each URL is slow: fewer URLs.)
  for (const auto& [count, lines] :
       {std::pair<std::size_t, std::size_t>{100, 20000}, {1000, 4000}}) {
    SCOPED_TRACE(count);
    // Unscreened, a URL tries every rule: on a busy or instrumented build
    // that can outlast a request's matching time, so time is no bound here.
    const RuleSet rules(rules_of(generate_rule_file(kDefaultCorpusSeed + count, count)),
                        kNoReplyLimit, std::int64_t{3'600'000'000'000});
    int decided = 0;
    for (const CorpusEntry& entry : generate_corpus(kDefaultCorpusSeed, lines)) {
      // The loop gives the rules an https URL's http twin.
      const std::string url =
          entry.url.starts_with("https://") ? "http://" + entry.url.substr(8) : entry.url;
      Rewrite screened;
      Rewrite plain;
      const bool hit = rules.apply(url, &screened);
      ASSERT_EQ(rules.apply_unscreened(url, &plain), hit) << url;
      if (hit) {
        ++decided;
        EXPECT_EQ(plain.rule, screened.rule) << url;
        EXPECT_EQ(plain.reply, screened.reply) << url;
      }
    }
    EXPECT_GT(decided, static_cast<int>(lines / 100));
    EXPECT_LT(decided, static_cast<int>(lines / 4));
  }
}

class RuleFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes);
  }
  TempDir dir_;
};

TEST_F(RuleFiles, LoadsInOrderAndReports) {
  const std::string a = write("a.rules", "# one\nx\\/(\\d+)\thttp://a/$1\n");
  const std::string b = write("b.rules", "x\\/\thttp://b/\tb_rule\ny\thttp://y/\n");
  const std::vector<std::string_view> files = {a, b};
  std::string report;
  std::string errors;
  const std::unique_ptr<RewriteChain> chain = load_rule_files(files, &builtin, &report, &errors);
  ASSERT_NE(nullptr, chain);
  EXPECT_EQ("1 rule from " + a + "\n2 rules from " + b + "\n", report);
  EXPECT_EQ("", errors);
  // clang-format off
  expect_chain(*chain, {
      {"http://h/x/12", "a.rules:2", true, "http://a/12"},
      {"http://h/x/", "b_rule", true, "http://b/"},
      {"http://h/y", "b.rules:2", true, "http://y/"},
      {"http://h/z", "builtin", true, "http://h/z#"},
  });
  // clang-format on
}

TEST_F(RuleFiles, EveryProblemOfEveryFile) {
  const std::string good = write("good.rules", "a\tb\tsame\n");
  const std::string bad = write("bad.rules", "x y\n(\tk\n");
  const std::string clash = write("clash.rules", "c\td\tsame\n");
  const std::string missing = dir_.path() + "/missing.rules";
  const std::string folder = dir_.path() + "/folder";
  mkdir(folder.c_str(), 0700);
  const std::vector<std::string_view> files = {good, bad, missing, clash, folder, good};
  std::string report;
  std::string errors;
  EXPECT_EQ(nullptr, load_rule_files(files, &builtin, &report, &errors));
  EXPECT_EQ("1 rule from " + good + "\n", report);
  EXPECT_EQ(bad +
                ":1: no tab between the regular expression and the template (columns are separated "
                "by tabs)\n" +
                bad + ":2: regular expression \"(\": missing closing parenthesis at offset 1\n" +
                missing + ":0: cannot read the file: No such file or directory\n" + clash +
                ":1: the rule name \"same\" is already that of the rule at " + good + ":1\n" +
                folder + ":0: cannot read the file: Is a directory\n" + good +
                ":0: the file is named twice\n",
            errors);
}

}  // namespace
