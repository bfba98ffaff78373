// The contract between a rule chain and the protocol loops that call it:
// what a chain made of one request URL, and the chain as a function (the
// legacy loop's) or as an object (the Squid 3.4+ loop's).
#ifndef HELPERKIT_REWRITE_H_
#define HELPERKIT_REWRITE_H_

#include <string>
#include <string_view>
#include <utility>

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

// A rule chain as the protocol loops call it: the request URL (which begins
// with "http://") in, the rewrite out; the chain finds the URL's parts (its
// domain, its path) itself. No state, no output, no failure.
//
// `buffer` only lends its memory: the chain builds its reply in it,
// whatever it held, and hands it back as the result's `reply`. A caller
// that passes each result's reply on to the next call allocates only when
// a reply is longer than every one before it.
//   Rewrite r = rewrite_store_key(url);                  // one URL
//   r = rewrite_store_key(next_url, std::move(r.reply));  // the same memory
using RewriteStep = Rewrite (*)(std::string_view url, std::string buffer);

// A rule chain built when a program starts (an administrator's rule files in
// front of the built-in chain), with the contract of RewriteStep. It may
// keep scratch memory between calls: one caller at a time.
class RewriteChain {
 public:
  virtual ~RewriteChain() = default;
  virtual Rewrite rewrite(std::string_view url, std::string buffer) const = 0;
};

// A built-in chain (a RewriteStep) as a RewriteChain, for a loop that is
// given either.
class StepChain final : public RewriteChain {
 public:
  explicit StepChain(RewriteStep step) : step_(step) {}
  Rewrite rewrite(std::string_view url, std::string buffer) const override {
    return step_(url, std::move(buffer));
  }

 private:
  RewriteStep step_;
};

#endif  // HELPERKIT_REWRITE_H_
