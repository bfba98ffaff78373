#include "pattern/rule_index.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/url_toolkit.h"
#include "storekey/store_key_chain.h"
#include "testing/corpus.h"

using namespace std::string_literals;

namespace {

// What the index must always give, whatever the rules' patterns are: a rule
// whose own test holds for a URL is among the URL's candidates (or the
// chain would skip a rule that answers), and a rule is tried for every
// request only when its test gives the analysis nothing to go by.

// The chain's own tests, compiled, and the index over them.
struct IndexedChain {
  std::vector<CompiledPattern> tests;
  RuleIndex index;
};

const IndexedChain& indexed_chain() {
  static const IndexedChain chain = [] {
    std::vector<CompiledPattern> tests;
    for (const Rule& rule : store_key_chain()) {
      tests.emplace_back(rule.test.pattern);
    }
    std::vector<RuleIndex::Entry> entries;
    for (std::size_t r = 0; r < tests.size(); ++r) {
      entries.push_back({store_key_chain()[r].test.subject, &tests[r]});
    }
    RuleIndex index(entries);
    return IndexedChain{std::move(tests), std::move(index)};
  }();
  return chain;
}

std::string_view subject_of(Subject subject, std::string_view url) {
  switch (subject) {
    case Subject::kDomain:
      return get_domain(url);
    case Subject::kPath:
      return get_path(url, 'Y');
    case Subject::kUrl:
    case Subject::kNone:
      break;
  }
  return url;
}

// The URLs held against the index: the rows' examples and the URLs they
// leave alone, each also cut short and with a NUL put in; the benchmark
// corpus (near misses included); hostile lines; URLs too short to look up.
std::vector<std::string> urls_to_try() {
  std::vector<std::string> urls = {"http://", "http://a/", "http://a1.twimg.com\0/x"s,
                                   "http://a1.twimg.com/\0x"s};
  auto add_with_variants = [&](const std::string& url) {
    urls.push_back(url);
    urls.push_back(url.substr(0, url.size() / 2));
    urls.push_back(url.substr(0, 12) + '\0' + url.substr(std::min<std::size_t>(12, url.size())));
  };
  for (const Rule& rule : store_key_chain()) {
    for (const Example& example : rule.examples) {
      add_with_variants(example.url);
    }
    for (const char* url : rule.untouched) {
      add_with_variants(url);
    }
  }
  for (const CorpusEntry& entry : generate_corpus(kDefaultCorpusSeed, 20000)) {
    urls.push_back(entry.url);
  }
  HostileLines hostile(kDefaultCorpusSeed);
  std::string line;
  for (int i = 0; i < 5000; ++i) {
    hostile.next(&line);
    urls.push_back(line.substr(0, line.find(' ')));
  }
  return urls;
}

TEST(StoreKeyIndex, EveryRuleWhoseTestHoldsIsACandidate) {
  const IndexedChain& chain = indexed_chain();
  const std::span<const Rule> rules = store_key_chain();
  std::vector<std::size_t> held(rules.size());
  for (const std::string& url : urls_to_try()) {
    const RuleMask candidates = chain.index.candidates(url, get_domain(url));
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if (chain.tests[r].search(subject_of(rules[r].test.subject, url))) {
        ++held[r];
        EXPECT_NE(candidates & (RuleMask{1} << r), 0u) << rules[r].name << ": " << url;
      }
    }
  }
  // Each rule's test held somewhere, or the property says nothing of it.
  for (std::size_t r = 0; r < rules.size(); ++r) {
    EXPECT_GT(held[r], 0u) << rules[r].name;
  }
}

// A rule placed "always" is tried for every request: only a rule whose test
// has no text that every subject it matches must end with, begin with or
// contain may be. Every rule of the chain has one, so none is.
TEST(StoreKeyIndex, NoRuleIsTriedForEveryRequest) {
  const IndexedChain& chain = indexed_chain();
  for (std::size_t r = 0; r < store_key_chain().size(); ++r) {
    const Rule& rule = store_key_chain()[r];
    SCOPED_TRACE(rule.name);
    EXPECT_TRUE(chain.tests[r].compiled()) << "the syntax does not read " << rule.test.pattern;
    EXPECT_NE(Placement::kAlways, place_rule(rule.test.subject, chain.tests[r]));
  }
}

// An ordinary URL meets no rule, so the index passes every rule over; a URL
// too short to look up gets them all.
TEST(StoreKeyIndex, OrdinaryAndShortUrls) {
  const IndexedChain& chain = indexed_chain();
  const auto candidates = [&](const std::string& url) {
    return chain.index.candidates(url, get_domain(url));
  };
  EXPECT_EQ(0u, candidates("http://www.example.com/index.html"));
  const RuleMask all = (RuleMask{1} << store_key_chain().size()) - 1;
  EXPECT_EQ(all, candidates("http://a/"));
}

}  // namespace
