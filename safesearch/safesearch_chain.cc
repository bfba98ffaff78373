#include "safesearch/safesearch_chain.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"
#include "pattern/literal_search.h"

namespace {

using Subject = SafeSearchRule::Subject;

// Texts are plain substrings of the whole URL, not parsed parameters: "q="
// also occurs in longer names ending in q, and every keyword text matches
// longer values that begin with the keyword.
// clang-format off
const SafeSearchRule kSafeSearchChain[] = {
  // name            subject          pattern               texts                                                              suffix
  //   its entry in the manual pages' rule list
  { "google_safe",  Subject::kUrl,    R"(\.google\.)",      { "q=", nullptr, nullptr },                                        "&safe=strict",
    { {"http://www.google.com/search?q=cats", "http://www.google.com/search?q=cats&safe=strict"},
      {"http://www.google.co.id/search?hl=id&q=x", "http://www.google.co.id/search?hl=id&q=x&safe=strict"},
      {"http://example.org/r?u=www.google.com&q=1", "http://example.org/r?u=www.google.com&q=1&safe=strict"},
      {"http://www.google.com/search?aq=f", "http://www.google.com/search?aq=f&safe=strict"},
      {"http://www.google.com/search?q=x&safe=strict", "http://www.google.com/search?q=x&safe=strict&safe=strict"},
      {"http://www.google.com/search?q=cats\r", "http://www.google.com/search?q=cats\r&safe=strict"} },
    { "http://www.google.com/", "http://google.com/search?q=cats", "http://www.google.com/search?Q=cats", "http://www.GOOGLE.com/search?q=cats" },
    R"(Google: the URL (host, path or query) holds
.B .google.\&
and
.BR q= :
appends
.BR &safe=strict .)" },
  // Dots unescaped: each matches any one byte.
  { "yahoo_safe",   Subject::kDomain, R"(search.yahoo.com)", { "p=", nullptr, nullptr },                                       "&vm=r",
    { {"http://search.yahoo.com/search?p=cats", "http://search.yahoo.com/search?p=cats&vm=r"},
      {"http://id.searchXyahooYcom/search?p=cats", "http://id.searchXyahooYcom/search?p=cats&vm=r"} },
    { "http://search.yahoo.com/search?q=cats", "http://www.yahoo.com/search.yahoo.com?p=1" },
    R"(Yahoo: the host holds
.B search.yahoo.com
(its dots match any character) and the URL holds
.BR p= :
appends
.BR &vm=r .)" },
  { "bing_safe",    Subject::kDomain, R"(bing\.com)",       { "q=", nullptr, nullptr },                                        "&ADLT=STRICT&filt=all",
    { {"http://www.bing.com/search?q=cats", "http://www.bing.com/search?q=cats&ADLT=STRICT&filt=all"},
      {"http://www.bing.com/videos/watch?q=cats", "http://www.bing.com/videos/watch?q=cats&ADLT=STRICT&filt=all"},
      {"http://www.bing.com/search?q=x&watch?", "http://www.bing.com/search?q=x&watch?&ADLT=STRICT&filt=all"},
      {"http://www.bing.com/q=", "http://www.bing.com/q=&ADLT=STRICT&filt=all"},
      {"http://x?u=bing.com&q=1", "http://x?u=bing.com&q=1&ADLT=STRICT&filt=all"},
      {"http://www.bing.com:8080/search?q=1", "http://www.bing.com:8080/search?q=1&ADLT=STRICT&filt=all"} },
    { "http://www.bing.com/images" },
    R"(Bing: the host holds
.B bing.com
and the URL holds
.BR q= :
appends
.BR &ADLT=STRICT&filt=all .)" },
  { "youtube_edu",  Subject::kDomain, R"(youtube\.com)",    { "search_query=bugil", "search_query=dangdut", "search_query=koplo" }, "&edufilter=" BRENVIK_EDUFILTER_TOKEN,
    { {"http://www.youtube.com/results?search_query=bugil", "http://www.youtube.com/results?search_query=bugil" "&edufilter=" BRENVIK_EDUFILTER_TOKEN},
      {"http://www.youtube.com/results?search_query=dangdutan", "http://www.youtube.com/results?search_query=dangdutan" "&edufilter=" BRENVIK_EDUFILTER_TOKEN},
      {"http://m.youtube.com/results?search_query=koplo+x", "http://m.youtube.com/results?search_query=koplo+x" "&edufilter=" BRENVIK_EDUFILTER_TOKEN} },
    { "http://www.youtube.com/results?search_query=x+bugil", "http://www.youtube.com/results?search_query=Bugil", "http://example.org/?search_query=bugil" },
    R"(YouTube searches for a few keywords (the host holds
.BR youtube.com ,
the URL holds
.BR search_query=bugil ,
.B search_query=dangdut
or
.BR search_query=koplo ):
appends
.B &edufilter=
and the edufilter token (a build-time setting, see below).)" },
  // No pattern: any host.
  { "youtube_safe", Subject::kNone,   "",                   { "search_query=porn", "search_query=sexy", "watch?" },           "&safe=active",
    { {"http://www.youtube.com/results?search_query=porn", "http://www.youtube.com/results?search_query=porn&safe=active"},
      {"http://example.org/?search_query=sexygirls", "http://example.org/?search_query=sexygirls&safe=active"},
      {"http://www.youtube.com/watch?v=abc", "http://www.youtube.com/watch?v=abc&safe=active"},
      {"http://example.org/watch?v=abc", "http://example.org/watch?v=abc&safe=active"},
      {"http://www.ask.com/watch?q=cats", "http://www.ask.com/watch?q=cats&safe=active"} },
    {},
    R"(Any host: the URL holds
.BR search_query=porn ,
.B search_query=sexy
or
.B watch?\&
(YouTube watch pages): appends
.BR &safe=active .)" },
  { "ask_safe",     Subject::kDomain, R"(ask\.com)",        { "q=", nullptr, nullptr },                                        "&adt=0",
    { {"http://www.ask.com/web?q=cats", "http://www.ask.com/web?q=cats&adt=0"} },
    { "http://www.ask.com/web" },
    R"(Ask: the host holds
.B ask.com
and the URL holds
.BR q= :
appends
.BR &adt=0 .)" },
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

// Runs the chain; `holds(rule, subject)` makes a rule's pattern test,
// `has_text(rule)` its text test.
template <typename Holds, typename HasText>
Rewrite run_chain(std::string_view url, std::string buffer, Holds holds, HasText has_text) {
  buffer.clear();
  const std::string_view domain = get_domain(url);
  for (std::size_t r = 0; r < kRuleCount; ++r) {
    const SafeSearchRule& rule = kSafeSearchChain[r];
    // Both tests must hold and neither has an effect, so the text test,
    // the cheaper, is made first.
    if (!has_text(r)) {
      continue;
    }
    if (rule.subject != Subject::kNone && !holds(r, rule.subject == Subject::kUrl ? url : domain)) {
      continue;
    }
    buffer.append(url).append(rule.suffix);
    return Rewrite{rule.name, true, std::move(buffer)};
  }
  return Rewrite{{}, false, std::move(buffer)};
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
// in ChainTexts), apart from the every-request path below.
Rewrite answer_texts_found(std::string_view url, std::string buffer, std::uint64_t found) {
  const std::vector<CompiledPattern>& compiled = compiled_patterns();
  const ChainTexts& texts = chain_texts();
  return run_chain(
      url, std::move(buffer),
      [&](std::size_t rule, std::string_view subject) { return compiled[rule].matches(subject); },
      [&](std::size_t rule) { return (found & texts.of_rule[rule]) != 0; });
}

}  // namespace

std::span<const SafeSearchRule> safesearch_chain() { return kSafeSearchChain; }

[[gnu::hot]] Rewrite rewrite_safesearch(std::string_view url, std::string buffer) {
  const ChainTexts& texts = chain_texts();
  const std::uint64_t found = texts.finder.found_mask(url);
  if (found == 0) {
    buffer.clear();
    return Rewrite{{}, false, std::move(buffer)};
  }
  return answer_texts_found(url, std::move(buffer), found);
}

Rewrite rewrite_safesearch_plain(std::string_view url, std::string buffer) {
  return run_chain(
      url, std::move(buffer),
      [](std::size_t rule, std::string_view subject) {
        return regexMatch(kSafeSearchChain[rule].pattern, subject) == 1;
      },
      [&](std::size_t rule) { return contains_a_text(rule, url); });
}

Rewrite SafeSearchChain::rewrite(std::string_view url, std::string buffer) const {
  return rewrite_safesearch(url, std::move(buffer));
}
