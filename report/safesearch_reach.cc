#include "report/safesearch_reach.h"

#include <utility>

#include "helperkit/url_toolkit.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"

namespace {

constexpr std::string_view kHttp = "http://";

}  // namespace

SafeSearchReach::SafeSearchReach() {
  for (const SafeSearchRule& rule : safesearch_chain()) {
    if (rule.subject != SafeSearchRule::Subject::kNone) {
      host_tests_.push_back(HostTest{rule.name, CompiledPattern(rule.pattern)});
    }
  }
}

std::string_view SafeSearchReach::filtering_rule(std::string_view url) {
  if (!url.starts_with(kHttp)) {
    return {};
  }
  // A copy that ends in a NUL, as brenvik-rewrite hands the chain.
  scratch_.assign(url);
  const std::string_view chain_url = scratch_;
  const Rewrite rewrite = rewrite_safesearch(chain_url, {});
  if (!rewrite.changed || rewrite.reply.find('\0') != std::string::npos) {
    return {};
  }
  return rewrite.rule;
}

std::string_view SafeSearchReach::search_host_rule(std::string_view target) {
  Rewrite tunnel = answer_search_tunnel(target, TunnelSettings{}, std::move(tunnel_reply_));
  tunnel_reply_ = std::move(tunnel.reply);
  if (tunnel.changed) {
    return tunnel.rule;
  }
  const std::size_t colon = target.rfind(':');
  const std::size_t bracket = target.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    target = target.substr(0, colon);
  }
  scratch_.assign(kHttp).append(target).push_back('/');
  for (const HostTest& test : host_tests_) {
    if (test.pattern.matches(scratch_)) {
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
