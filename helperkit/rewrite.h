// The contract between a rule chain and the protocol loops that call it:
// what a chain made of one request URL, and the chain itself.
#ifndef HELPERKIT_REWRITE_H_
#define HELPERKIT_REWRITE_H_

#include <string>
#include <string_view>

// What a rule chain made of one request URL.
struct Rewrite {
  // The name of the rule that decided the request (answered it or claimed
  // it), as data for logging; empty when no rule did.
  std::string_view rule;
  // true: `reply` replaces the request URL. false: the reply is the request
  // URL itself (no rule fired, or a claiming rule left it unchanged), and
  // `reply` is empty.
  bool changed = false;
  std::string reply;
};

// A rule chain as the protocol loops call it: the built-in chains
// (storekey/store_key_chain.h's StoreKeyChain, safesearch/safesearch_chain.h's
// SafeSearchChain), an administrator's rule files in front of one
// (rules/rule_chain.h's FileRuleChain), the tunnel answers
// (safesearch/brenvik_rewrite.h).
//
// rewrite() takes the request URL (which begins with "http://", except for
// a tunnel chain) and gives the rewrite; the chain finds the URL's parts
// (its domain, its path) itself. No output, no failure. A chain may keep
// scratch memory between calls: one caller at a time.
//
// `buffer` only lends its memory: the chain builds its reply in it,
// whatever it held, and hands it back as the result's `reply`. A caller
// that passes each result's reply on to the next call allocates only when
// a reply is longer than every one before it.
//   const StoreKeyChain chain;
//   Rewrite r = chain.rewrite(url, {});                    // one URL
//   r = chain.rewrite(next_url, std::move(r.reply));       // the same memory
class RewriteChain {
 public:
  virtual ~RewriteChain() = default;
  virtual Rewrite rewrite(std::string_view url, std::string buffer) const = 0;
};

#endif  // HELPERKIT_REWRITE_H_
