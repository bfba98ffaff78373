// The contract between a rule chain and the protocol loops that call it:
// what a chain made of one request URL, and the chain as a function.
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
  // URL itself (no rule fired, or a claiming rule left it unchanged).
  bool changed = false;
  std::string reply;
};

// A rule chain as the request loop calls it: the request URL (which begins
// with "http://") and its domain in, the rewrite out. No state, no output,
// no failure.
using RewriteStep = Rewrite (*)(std::string_view url, std::string_view domain);

// A rule chain built when a program starts (an administrator's rule files in
// front of the built-in chain), with the contract of RewriteStep. It may
// keep scratch memory between calls: one caller at a time.
class RewriteChain {
 public:
  virtual ~RewriteChain() = default;
  virtual Rewrite rewrite(std::string_view url, std::string_view domain) const = 0;
};

#endif  // HELPERKIT_REWRITE_H_
