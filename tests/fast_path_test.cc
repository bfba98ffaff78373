// The fast path equals plain regex matching.
//
// Every pattern of both rule tables is compiled once with its derived
// prefilter in front of PCRE2's JIT (CompiledPattern); regexMatch compiles it
// with glibc afresh for every test and always runs the search. The two must
// give the same answer, with the prefilter and by the engine alone, on every
// subject: the generated corpus (for each URL U, its domain D and query-less
// path P), the fuzzers' seed corpus, and near misses crafted
// from each pattern's own matches and prefilter texts (case flips, dropped,
// doubled and replaced bytes, an inserted NUL, CR or high byte, a port,
// extra labels before and after the host). The whole chains are compared
// too: rewrite_store_key with rewrite_store_key_plain, rewrite_safesearch
// with rewrite_safesearch_plain. Subjects hold no newline, as no request
// line does.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"

using namespace std::string_literals;

namespace {

// regexMatch compiles the pattern for every subject; under AddressSanitizer
// that is many times slower, so sanitizer builds check a smaller sample.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCorpusLines = 600;
constexpr std::size_t kSeedsPerPattern = 2;
// Whether the corpus reaches every pattern is a property of the corpus, so
// only the full run checks it.
constexpr bool kCheckReach = false;
#else
constexpr bool kCheckReach = true;
constexpr std::size_t kCorpusLines = 4000;
// Matching subjects of a pattern that are mutated into near misses.
constexpr std::size_t kSeedsPerPattern = 10;
#endif

struct NamedPattern {
  std::string name;
  std::string pattern;
};

// Every pattern that either chain tests, named by rule (and branch).
std::vector<NamedPattern> all_patterns() {
  std::vector<NamedPattern> patterns;
  for (const Rule& rule : store_key_chain()) {
    if (rule.test.subject != Subject::kNone) {
      patterns.push_back({std::string("vandrel ") + rule.name, rule.test.pattern});
    }
    for (std::size_t b = 0; b < kMaxBranches; ++b) {
      const Branch& branch = rule.branches[b];
      if (branch.key.host != nullptr && branch.test.subject != Subject::kNone) {
        patterns.push_back({std::string("vandrel ") + rule.name + " branch " + std::to_string(b),
                            branch.test.pattern});
      }
    }
  }
  for (const SafeSearchRule& rule : safesearch_chain()) {
    if (rule.subject != SafeSearchRule::Subject::kNone) {
      patterns.push_back({std::string("brenvik ") + rule.name, rule.pattern});
    }
  }
  return patterns;
}

std::vector<std::string> corpus_urls() {
  std::vector<std::string> urls;
  for (CorpusEntry& e : generate_corpus(kDefaultCorpusSeed, kCorpusLines)) {
    urls.push_back(std::move(e.url));
  }
  // The fuzz corpus: every line of every file.
  std::error_code error;
  for (const auto& file : std::filesystem::recursive_directory_iterator(FUZZ_CORPUS_DIR, error)) {
    if (!file.is_regular_file()) {
      continue;
    }
    std::ifstream in(file.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      urls.push_back(line.substr(0, line.find(' ')));
    }
  }
  return urls;
}

// U, D and P of every corpus URL.
std::vector<std::string> corpus_subjects(const std::vector<std::string>& urls) {
  std::set<std::string> subjects;
  for (const std::string& url : urls) {
    subjects.insert(url);
    subjects.insert(std::string(get_domain(url)));
    subjects.insert(std::string(get_path(url, 'Y')));
  }
  return {subjects.begin(), subjects.end()};
}

// Whole-subject changes where rules look: the host's end, its start, the
// subject's ends.
std::vector<std::string> shape_mutations(const std::string& s) {
  std::vector<std::string> out;
  const std::size_t host_end = s.size() > 7 ? s.find('/', 7) : std::string::npos;
  if (host_end != std::string::npos) {
    out.push_back(s.substr(0, host_end) + ":8080" + s.substr(host_end));     // a port
    out.push_back(s.substr(0, host_end) + ".example" + s.substr(host_end));  // a label after
    out.push_back(s.substr(0, host_end) + "\0"s + s.substr(host_end));
  }
  if (s.starts_with("http://")) {
    out.push_back("http://x." + s.substr(7));  // a label before
    out.push_back("http://x" + s.substr(7));
    out.push_back("https://" + s.substr(7));
    out.push_back("http://" + s);
  }
  out.push_back("x" + s);
  out.push_back(s + "x");
  out.push_back(s + "/");
  out.push_back(s + "\r");
  out.push_back("\0"s + s);
  out.push_back(s + "\0x"s);
  if (!s.empty()) {
    out.push_back(s.substr(0, s.size() - 1));
    out.push_back(s.substr(1));
  }
  return out;
}

// One-byte changes at every position.
std::vector<std::string> byte_mutations(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    std::string flipped = s;
    if (c >= 'a' && c <= 'z') {
      flipped[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      flipped[i] = static_cast<char>(c - 'A' + 'a');
    } else {
      flipped[i] = c == 'x' ? 'y' : 'x';  // a replaced byte
    }
    out.push_back(flipped);
    out.push_back(s.substr(0, i) + s.substr(i + 1));         // dropped
    out.push_back(s.substr(0, i + 1) + s.substr(i));         // doubled
    out.push_back(s.substr(0, i) + "\0"s + s.substr(i));     // a NUL inserted
    out.push_back(s.substr(0, i) + "\r\xe4" + s.substr(i));  // a CR and a high byte
    std::string dotted = s;
    dotted[i] = c == '.' ? '-' : '.';
    out.push_back(dotted);
  }
  return out;
}

// Near misses of one pattern: mutations of subjects that it matches and of
// texts built from its prefilter's texts.
std::vector<std::string> crafted_subjects(const std::string& pattern,
                                          const std::vector<std::string>& corpus) {
  std::vector<std::string> seeds;
  for (const std::string& s : corpus) {
    if (seeds.size() == kSeedsPerPattern) {
      break;
    }
    if (regexMatch(pattern, s) == 1) {
      seeds.push_back(s);
    }
  }
  std::vector<std::string> literals;
  const CompiledPattern compiled(pattern);
  for (const Condition& c : compiled.prefilter().conditions()) {
    literals.insert(literals.end(), c.texts.begin(), c.texts.end());
  }
  literals.resize(std::min<std::size_t>(literals.size(), 4));
  for (const std::string& literal : literals) {
    for (const std::string& seed :
         {literal, "http://" + literal, "http://x." + literal, literal + "/",
          "http://" + literal + "/", "http://" + literal + "/a?b=c"}) {
      seeds.push_back(seed);
    }
  }
  std::vector<std::string> out;
  for (const std::string& seed : seeds) {
    out.push_back(seed);
    for (std::string& m : shape_mutations(seed)) {
      out.push_back(std::move(m));
    }
    for (std::string& m : byte_mutations(seed)) {
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// One pattern against a set of subjects; counts what matched.
struct Agreement {
  std::size_t matched = 0;
  std::size_t missed = 0;
  std::vector<std::string> disagreements;  // the first few
};

Agreement compare(const CompiledPattern& compiled, const std::string& pattern,
                  const std::vector<std::string>& subjects) {
  Agreement a;
  for (const std::string& s : subjects) {
    const bool want = regexMatch(pattern, s) == 1;
    (want ? a.matched : a.missed) += 1;
    // With the prefilter, and the engine alone: a table pattern that PCRE2
    // would read otherwise than glibc fails here.
    const bool fast = compiled.matches(s);
    const bool engine = compiled.search(s);
    if ((fast != want || engine != want) && a.disagreements.size() < 5) {
      a.disagreements.push_back(printable(s) +
                                (want ? "  (regexMatch: match" : "  (regexMatch: no match") +
                                (fast != want ? ", matches differs" : "") +
                                (engine != want ? ", search differs" : "") + ")");
    }
  }
  return a;
}

class FastPath : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    urls_ = new std::vector<std::string>(corpus_urls());
    subjects_ = new std::vector<std::string>(corpus_subjects(*urls_));
  }
  static void TearDownTestSuite() {
    delete urls_;
    delete subjects_;
  }
  static std::vector<std::string>* urls_;
  static std::vector<std::string>* subjects_;
};

std::vector<std::string>* FastPath::urls_ = nullptr;
std::vector<std::string>* FastPath::subjects_ = nullptr;

TEST_F(FastPath, EveryPatternAgreesWithRegexMatchOnTheCorpus) {
  for (const NamedPattern& p : all_patterns()) {
    SCOPED_TRACE(p.name + ": " + p.pattern);
    const CompiledPattern compiled(p.pattern);
    const Agreement a = compare(compiled, p.pattern, *subjects_);
    for (const std::string& d : a.disagreements) {
      ADD_FAILURE() << "fast path differs on: " << d;
    }
    // The corpus reaches the pattern: it is a test of the pattern, not of
    // texts that every prefilter rejects at once.
    if (kCheckReach) {
      EXPECT_GT(a.matched, 0u) << "no corpus subject matches";
      EXPECT_GT(a.missed, 0u);
    }
  }
}

TEST_F(FastPath, EveryPatternAgreesWithRegexMatchOnNearMisses) {
  for (const NamedPattern& p : all_patterns()) {
    SCOPED_TRACE(p.name + ": " + p.pattern);
    const CompiledPattern compiled(p.pattern);
    const std::vector<std::string> crafted = crafted_subjects(p.pattern, *subjects_);
    const Agreement a = compare(compiled, p.pattern, crafted);
    for (const std::string& d : a.disagreements) {
      ADD_FAILURE() << "fast path differs on: " << d;
    }
    if (kCheckReach) {
      EXPECT_GT(a.matched, 0u) << "no crafted subject matches";
      EXPECT_GT(a.missed, 0u);
    }
  }
}

// Whole URLs: the corpus and near misses of its covered URLs.
std::vector<std::string> chain_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    out.push_back(urls[i]);
    if (i % 8 == 0) {
      for (std::string& m : shape_mutations(urls[i])) {
        out.push_back(std::move(m));
      }
    }
  }
  // Only "http://" URLs reach a chain.
  std::erase_if(out, [](const std::string& u) { return !u.starts_with("http://"); });
  return out;
}

// A built-in chain's function (rewrite_store_key, rewrite_safesearch) or
// its plain reference.
using ChainFunction = Rewrite (*)(std::string_view url, std::string buffer);

// Runs both chains on every URL, asserting the same rule, change and reply;
// `changed` counts the URLs that the chain changed.
void expect_same_as_plain(const std::vector<std::string>& urls, ChainFunction fast_step,
                          ChainFunction plain_step, std::size_t* changed) {
  *changed = 0;
  for (const std::string& url : urls) {
    SCOPED_TRACE(printable(url));
    const Rewrite fast = fast_step(url, {});
    const Rewrite plain = plain_step(url, {});
    ASSERT_EQ(plain.rule, fast.rule);
    ASSERT_EQ(plain.changed, fast.changed);
    ASSERT_EQ(plain.reply, fast.reply);
    *changed += fast.changed ? 1 : 0;
  }
}

TEST_F(FastPath, StoreKeyChainEqualsPlainChain) {
  std::size_t changed = 0;
  expect_same_as_plain(chain_urls(*urls_), rewrite_store_key, rewrite_store_key_plain, &changed);
  EXPECT_GT(changed, kCorpusLines / 40) << "the corpus hardly reaches the chain";
}

TEST_F(FastPath, SafeSearchChainEqualsPlainChain) {
  std::size_t changed = 0;
  expect_same_as_plain(chain_urls(*urls_), rewrite_safesearch, rewrite_safesearch_plain, &changed);
  EXPECT_GT(changed, kCorpusLines / 200) << "the corpus hardly reaches the chain";
}

// The corpus covers every rule of both chains: each rule (or group member)
// answers some of its URLs with a reply of its own, so that the comparisons
// above and the benchmarks exercise it. (A rule that no maker of the corpus
// names is covered by the examples of its row.)
TEST(Corpus, CoversEveryRule) {
  std::set<std::string> deciding;
  for (const CorpusEntry& e : generate_corpus(kDefaultCorpusSeed, 20000)) {
    for (const Rewrite& r : {rewrite_store_key(e.url), rewrite_safesearch(e.url)}) {
      if (r.changed) {
        deciding.emplace(r.rule);
      }
    }
  }
  for (const Rule& rule : store_key_chain()) {
    if (rule.kind != Kind::kGroup) {
      EXPECT_TRUE(deciding.contains(rule.name)) << rule.name;
      continue;
    }
    for (const Branch& member : rule.branches) {
      if (member.key.host != nullptr) {
        EXPECT_TRUE(deciding.contains(member.name)) << member.name;
      }
    }
  }
  for (const SafeSearchRule& rule : safesearch_chain()) {
    EXPECT_TRUE(deciding.contains(rule.name)) << rule.name;
  }
}

}  // namespace
