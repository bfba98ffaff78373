#include "report/safesearch_reach.h"

#include "helperkit/url_toolkit.h"
#include "report/access_log.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"

namespace {

// brenvik-rewrite's built-in chain, as its loop is handed it without rule
// files.
const StepChain& builtin_chain() {
  static const StepChain chain(brenvik_rewrite_helper().rewrite);
  return chain;
}

}  // namespace

SafeSearchReach::SafeSearchReach() {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    if (rule.subject != SafeSearchRule::Subject::kNone) {
      host_tests_.push_back(HostTest{rule.name, CompiledPattern(rule.pattern)});
    }
  }
}

std::string_view SafeSearchReach::filtering_rule(std::string_view url) {
  if (!url.starts_with(kHttpScheme)) {
    return {};
  }
  const Squid34Answer answer =
      answer_request(brenvik_rewrite_helper(), url, &scratch_, builtin_chain());
  return answer.ok ? answer.rule : std::string_view();
}

std::string_view SafeSearchReach::search_host_rule(std::string_view target) {
  const Squid34Answer answer = answer_request(brenvik_rewrite_helper(), target, &scratch_,
                                              builtin_chain(), tunnels_.tunnels());
  if (answer.ok) {
    return answer.rule;
  }
  target = connect_host(target);
  host_url_.assign(kHttpScheme).append(target).push_back('/');
  for (const HostTest& test : host_tests_) {
    if (test.pattern.matches(host_url_)) {
      return test.rule;
    }
  }
  return {};
}

bool SafeSearchReach::sent_to_safesearch(std::string_view rule) {
  for (const SearchTunnel& tunnel : search_tunnels()) {
    if (rule == tunnel.name) {
      return true;
    }
  }
  return false;
}
