// Fuzz target: brenvik's SafeSearch rule chain.
//
// The input is split into lines as the line reader splits its input, and
// each line is a request URL ("http://" is put in front when it does not
// begin with it). For every URL:
//   - the compiled chain and the plain chain agree on rule, change and reply;
//   - a changed reply is the URL followed by exactly the filter suffix of
//     the deciding rule (the suffixes written out here independently,
//     not taken from the chain); an unchanged result names no rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "fuzz/fuzz_support.h"
#include "helperkit/url_toolkit.h"
#include "safesearch/safesearch_chain.h"

namespace {

struct Suffix {
  std::string_view rule;
  std::string_view suffix;
};

// clang-format off
constexpr Suffix kSuffixes[] = {
  {"google_safe",  "&safe=strict"},
  {"yahoo_safe",   "&vm=r"},
  {"bing_safe",    "&ADLT=STRICT&filt=all"},
  {"youtube_edu",  "&edufilter=" BRENVIK_EDUFILTER_TOKEN},
  {"youtube_safe", "&safe=active"},
  {"ask_safe",     "&adt=0"},
};
// clang-format on

// One request URL.
void check_url(std::string_view line) {
  const std::string url =
      line.starts_with("http://") ? std::string(line) : "http://" + std::string(line);
  const Rewrite fast = same_as_plain(rewrite_safesearch, rewrite_safesearch_plain, url);

  if (!fast.changed) {
    fuzz_check(fast.rule.empty(), "an unchanged URL names no rule", url);
    return;
  }
  const Suffix* found = nullptr;
  for (const Suffix& s : kSuffixes) {
    if (s.rule == fast.rule) {
      found = &s;
    }
  }
  fuzz_check(found != nullptr, "a changed URL names a rule of the chain", url);
  fuzz_check(fast.reply == url + std::string(found->suffix),
             "the reply is the URL plus the rule's one suffix", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string_view line :
       lines_of(std::string_view(reinterpret_cast<const char*>(data), size))) {
    check_url(line);
  }
  return 0;
}
