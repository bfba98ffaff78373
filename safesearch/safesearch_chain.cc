#include "safesearch/safesearch_chain.h"

#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"
#include "helperkit/compiled_pattern.h"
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

// The texts of every rule as finders (scanning for a rare byte of each),
// built once.
struct TextFinders {
  std::vector<LiteralFinder> of_rule[std::size(kSafeSearchChain)];
};

const TextFinders& text_finders() {
  static const TextFinders finders = [] {
    TextFinders f;
    for (std::size_t r = 0; r < std::size(kSafeSearchChain); ++r) {
      for (const char* text : kSafeSearchChain[r].texts) {
        if (text != nullptr) {
          f.of_rule[r].emplace_back(text);
        }
      }
    }
    return f;
  }();
  return finders;
}

// Every rule needs one of its texts in U, so a URL that holds none of the
// chain's texts gets no suffix: one pass over the URL answers most requests.
const AnyLiteralFinder& any_text() {
  static const AnyLiteralFinder finder = [] {
    std::vector<std::string> texts;
    for (const SafeSearchRule& rule : kSafeSearchChain) {
      for (const char* text : rule.texts) {
        if (text != nullptr) {
          texts.emplace_back(text);
        }
      }
    }
    return AnyLiteralFinder(texts);
  }();
  return finder;
}

bool finds_a_text(std::size_t rule, std::string_view url) {
  for (const LiteralFinder& text : text_finders().of_rule[rule]) {
    if (text.found_in(url)) {
      return true;
    }
  }
  return false;
}

// The same answer by the plain substring search, for the plain chain.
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
    if (rule.subject != Subject::kNone &&
        !holds(r, rule.subject == Subject::kUrl ? url_subject : domain_subject, one_line)) {
      continue;
    }
    if (!has_text(r, url)) {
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

}  // namespace

std::span<const SafeSearchRule> safesearch_chain() { return kSafeSearchChain; }

[[gnu::hot]] Rewrite rewrite_safesearch(std::string_view url, std::string_view domain) {
  if (!any_text().found_in(url)) {
    return Rewrite{};
  }
  const std::vector<CompiledPattern>& compiled = compiled_patterns();
  return run_chain(url, domain, [&](std::size_t rule, std::string_view subject, bool one_line) {
    // The subjects are already cut at NUL; a request line has no newline.
    return one_line ? compiled[rule].matches_line(subject) : compiled[rule].matches(subject);
  }, finds_a_text);
}

Rewrite rewrite_safesearch_plain(std::string_view url, std::string_view domain) {
  return run_chain(url, domain, [](std::size_t rule, std::string_view subject, bool) {
    return regexMatch(kSafeSearchChain[rule].pattern, subject) == 1;
  }, contains_a_text);
}
