/*
 * Names the SafeSearch rule that bears on a logged URL or CONNECT target. Both lookups ask
 * answer_request with brenvik-rewrite's program and its built-in chain, sharing one scratch
 * buffer. A target that gets no answer is then tried against the host patterns, which the
 * constructor compiles once. The lookups work in members, so an object must not serve two threads
 * at once.
 */
#include "report/safesearch_reach.h"

#include "helperkit/url_toolkit.h"
#include "report/access_log.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"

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
  // brenvik-rewrite's answer with its built-in chain, as without rule files.
  const Squid34Program& program = brenvik_rewrite_program();
  const Squid34Answer answer = answer_request(program.protocol, url, &scratch_, program.builtin);
  return answer.ok ? answer.rule : std::string_view();
}

std::string_view SafeSearchReach::search_host_rule(std::string_view target) {
  const Squid34Program& program = brenvik_rewrite_program();
  const Squid34Answer answer =
      answer_request(program.protocol, target, &scratch_, program.builtin, tunnels_.tunnels());
  if (answer.ok) {
    return answer.rule;
  }
  target = connect_host(target);
  host_url_.assign(kHttpScheme).append(target).push_back('/');
  // Tests run in chain order and the first match names the rule.
  for (const HostTest& test : host_tests_) {
    if (test.pattern.matches(host_url_)) {
      return test.rule;
    }
  }
  return {};
}

bool SafeSearchReach::sent_to_safesearch(std::string_view rule) {
  // A host test's name, such as "google_safe", is not a tunnel's name and gives false.
  for (const SearchTunnel& tunnel : search_tunnels()) {
    if (rule == tunnel.name) {
      return true;
    }
  }
  return false;
}
