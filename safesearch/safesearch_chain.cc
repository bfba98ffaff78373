#include "safesearch/safesearch_chain.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"
#include "pattern/compiled_pattern.h"
#include "helperkit/url_toolkit.h"

namespace {

using Subject = SafeSearchRule::Subject;

// Texts are plain substrings of the whole URL, not parsed parameters: "q="
// also occurs in longer names ending in q, and every keyword text matches
// longer values that begin with the keyword.
// clang-format off
const SafeSearchRule kSafeSearchChain[] = {
  // name            subject          pattern               texts                                                              suffix
  { "google_safe",  Subject::kUrl,    R"(\.google\.)",      { "q=", nullptr, nullptr },                                        "&safe=strict" },
  // Dots unescaped: each matches any one byte.
  { "yahoo_safe",   Subject::kDomain, R"(search.yahoo.com)", { "p=", nullptr, nullptr },                                       "&vm=r" },
  { "bing_safe",    Subject::kDomain, R"(bing\.com)",       { "q=", nullptr, nullptr },                                        "&ADLT=STRICT&filt=all" },
  { "youtube_edu",  Subject::kDomain, R"(youtube\.com)",    { "search_query=bugil", "search_query=dangdut", "search_query=koplo" }, "&edufilter=" BRENVIK_EDUFILTER_TOKEN },
  // No pattern: any host.
  { "youtube_safe", Subject::kNone,   "",                   { "search_query=porn", "search_query=sexy", "watch?" },           "&safe=active" },
  { "ask_safe",     Subject::kDomain, R"(ask\.com)",        { "q=", nullptr, nullptr },                                        "&adt=0" },
};
// clang-format on

constexpr std::size_t kRuleCount = std::size(kSafeSearchChain);

// Every rule needs one of its texts in U: one pass over U tells which of
// the chain's texts it holds, so that a rule none of whose texts is there is
// passed over without its pattern test, and a URL that holds none of them
// (most requests) gets no suffix at once.
static_assert(kRuleCount * std::size(SafeSearchRule{}.texts) <= 64, "one bit per text");

struct ChainTexts {
  AnyLiteralFinder finder;
  std::uint64_t of_rule[kRuleCount];  // the bits of each rule's texts in finder
};

const ChainTexts& chain_texts() {
  static const ChainTexts texts = [] {
    std::vector<std::string> all;
    std::uint64_t of_rule[kRuleCount] = {};
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      for (const char* text : kSafeSearchChain[r].texts) {
        if (text != nullptr) {
          of_rule[r] |= std::uint64_t{1} << all.size();
          all.emplace_back(text);
        }
      }
    }
    ChainTexts t{AnyLiteralFinder(all), {}};
    std::copy(std::begin(of_rule), std::end(of_rule), std::begin(t.of_rule));
    return t;
  }();
  return texts;
}

// A rule's text test by the plain substring search, for the plain chain.
bool contains_a_text(std::size_t rule, std::string_view url) {
  for (const char* text : kSafeSearchChain[rule].texts) {
    if (text != nullptr && url.find(text) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Runs the chain; `holds(rule, subject, one_line)` makes a rule's pattern
// test, `has_text(rule, url)` its text test.
template <typename Holds, typename HasText>
Rewrite run_chain(std::string_view url, std::string_view domain, Holds holds, HasText has_text) {
  // A request line (no NUL, no newline) with its own domain, as the request
  // loop passes them, needs no cutting and no further checks.
  const bool one_line = is_plain_line(url) && domain.data() == url.data() && domain.size() <= url.size();
  const std::string_view url_subject = one_line ? url : cut_at_nul(url);
  const std::string_view domain_subject = one_line ? domain : cut_at_nul(domain);
  for (std::size_t r = 0; r < kRuleCount; ++r) {
    const SafeSearchRule& rule = kSafeSearchChain[r];
    // Both tests must hold and neither has an effect, so the text test,
    // the cheaper, is made first.
    if (!has_text(r, url)) {
      continue;
    }
    if (rule.subject != Subject::kNone &&
        !holds(r, rule.subject == Subject::kUrl ? url_subject : domain_subject, one_line)) {
      continue;
    }
    Rewrite result{rule.name, true, std::string()};
    const std::string_view suffix = rule.suffix;
    result.reply.reserve(url.size() + suffix.size() + 1);  // and the newline the request loop appends
    result.reply.append(url).append(suffix);
    return result;
  }
  return Rewrite{};
}

const std::vector<CompiledPattern>& compiled_patterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> patterns;
    for (const SafeSearchRule& rule : kSafeSearchChain) {
      patterns.emplace_back(rule.pattern);
    }
    return patterns;
  }();
  return compiled;
}

// The chain for a URL that holds some of the chain's texts (`found`, bits as
// in ChainTexts), apart from the every-request path above.
Rewrite answer_texts_found(std::string_view url, std::string_view domain, std::uint64_t found) {
  const std::vector<CompiledPattern>& compiled = compiled_patterns();
  const ChainTexts& texts = chain_texts();
  return run_chain(
      url, domain,
      [&](std::size_t rule, std::string_view subject, bool one_line) {
        // The subjects are already cut at NUL; a request line has no newline.
        return one_line ? compiled[rule].matches_line(subject) : compiled[rule].matches(subject);
      },
      [&](std::size_t rule, std::string_view) { return (found & texts.of_rule[rule]) != 0; });
}

}  // namespace

std::span<const SafeSearchRule> safesearch_chain() { return kSafeSearchChain; }

[[gnu::hot]] Rewrite rewrite_safesearch(std::string_view url, std::string_view domain) {
  const ChainTexts& texts = chain_texts();
  const std::uint64_t found = texts.finder.found_mask(url);
  if (found == 0) {
    return Rewrite{};
  }
  return answer_texts_found(url, domain, found);
}

Rewrite rewrite_safesearch_plain(std::string_view url, std::string_view domain) {
  return run_chain(url, domain, [](std::size_t rule, std::string_view subject, bool) {
    return regexMatch(kSafeSearchChain[rule].pattern, subject) == 1;
  }, contains_a_text);
}
