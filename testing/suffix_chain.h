// A rule chain for the tests of the loops and of the chains in front of a
// built-in one: every URL is changed into itself with a fixed suffix, under
// one rule name, so that a reply shows which chain answered and what it was
// given. Header-only.
//   SuffixChain("mark", "#").rewrite("http://h/a", {}).reply == "http://h/a#"
#ifndef TESTING_SUFFIX_CHAIN_H_
#define TESTING_SUFFIX_CHAIN_H_

#include <string>
#include <string_view>
#include <utility>

#include "helperkit/rewrite.h"

class SuffixChain final : public RewriteChain {
 public:
  SuffixChain(std::string_view rule, std::string_view suffix) : rule_(rule), suffix_(suffix) {}
  Rewrite rewrite(std::string_view url, std::string buffer) const override {
    buffer.assign(url).append(suffix_);
    return Rewrite{rule_, true, std::move(buffer)};
  }

 private:
  std::string_view rule_;
  std::string_view suffix_;
};

#endif  // TESTING_SUFFIX_CHAIN_H_
