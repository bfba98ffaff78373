// brenvik's rule chain: which search requests get a strict-filter suffix.
//
// Each rule has at most one pattern test (a POSIX extended pattern searched
// unanchored and case-sensitively in the request URL U or in its domain D),
// a list of texts of which one must occur in U as a plain, case-sensitive
// substring, and the filter suffix it appends. The pattern is tested first,
// then the texts in order. The first rule that matches appends its suffix at
// the very end of U (after its query, after a trailing CR, with its leading
// "&" even when U has no "?"), and the chain ends: a reply carries at most
// one suffix. A request that no rule matches is answered unchanged.
//   http://www.google.com/search?q=cats  ->  ...?q=cats&safe=strict
#ifndef SAFESEARCH_SAFESEARCH_CHAIN_H_
#define SAFESEARCH_SAFESEARCH_CHAIN_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "helperkit/rewrite.h"

// An example in a rule's row: a request URL that the rule answers, and its
// reply (the URL with the rule's suffix).
struct SafeSearchExample {
  const char* url;
  const char* reply;
};

struct SafeSearchRule {
  enum class Subject { kNone, kDomain, kUrl };
  const char* name;
  Subject subject;          // kNone: the rule has no pattern test
  const char* pattern;      // "" when the rule has no pattern test
  const char* texts[3];     // one must occur in U; unused entries are null
  const char* suffix;
  // What the rule does, by example; the chain's tests hold it to these, and
  // the hostile lines and the benchmark corpus take URLs from them: request
  // URLs that the rule answers, with their replies, and URLs that it leaves
  // alone, which no rule changes.
  std::initializer_list<SafeSearchExample> examples;
  std::initializer_list<const char*> untouched;
  // The rule's entry in the manual pages' rule list: roff text, after its
  // name (packaging/rule_docs.cc writes the list from the table).
  const char* manual;
};

// The rules in chain order.
std::span<const SafeSearchRule> safesearch_chain();

// The rule chain (with the contract of RewriteChain::rewrite,
// helperkit/rewrite.h); `buffer` lends its memory to the reply.
//   rewrite_safesearch("http://www.bing.com/search?q=cats").reply
//       == "http://www.bing.com/search?q=cats&ADLT=STRICT&filt=all"
Rewrite rewrite_safesearch(std::string_view url, std::string buffer = {});

// The same chain with every test made by regexMatch (compiled per test): the
// reference that rewrite_safesearch must equal.
Rewrite rewrite_safesearch_plain(std::string_view url, std::string buffer = {});

// The chain as the protocol loops take it: rewrite() is rewrite_safesearch.
class SafeSearchChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view url, std::string buffer) const override;
};

#endif  // SAFESEARCH_SAFESEARCH_CHAIN_H_
