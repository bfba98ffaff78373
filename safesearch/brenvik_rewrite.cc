#include "safesearch/brenvik_rewrite.h"

#include <algorithm>

#include "build_settings.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/version_text.h"

// The version line says which build is running: the edufilter token is part
// of its answers (a parameter, not a secret). The version text after it is
// that of brenvik: it names the rule set, which both programs share.
//
// Squid takes URLs of up to 8,191 bytes (its MAX_URL less one). A rewritten
// URL longer than that is dropped ("URL-rewrite produces invalid request")
// and the request goes out as the client sent it: a long search would reach
// the search engine without its filter. Such a URL is answered with a
// redirect to it instead; the client's next request, for a URL that Squid
// does not take, gets Squid's error page, and nothing goes out unfiltered.
// 307 keeps the method and body, and no cache keeps it.
const Squid34Program& brenvik_rewrite_program() {
  static const SafeSearchChain builtin;
  static const Squid34Program program{
      .name = "brenvik-rewrite",
      .protocol = {.reply_key = "rewrite-url",
                   .answer_https = true,
                   .value_limit = kSquidMaxUrlLength,
                   .over_limit_key = "status=307 url"},
      .purpose =
          "SafeSearch URL rewriter (url_rewrite_program) for Squid 3.4 and later, on brenvik's "
          "rules:\n"
          "strict-filter parameters for Google, Yahoo, Bing and Ask searches, YouTube watch pages\n"
          "and YouTube searches for a few listed words (man brenvik-rewrite lists the rules);\n"
          "CONNECT tunnels to Google's, YouTube's, Bing's and DuckDuckGo's search hosts sent to\n"
          "their SafeSearch addresses.",
      .builtin = builtin,
      .version_line = "brenvik-rewrite (cachehelpers " CACHEHELPERS_VERSION
                      "): edufilter token " BRENVIK_EDUFILTER_TOKEN BRENVIK_EDUFILTER_TOKEN_NOTE,
      .version_text = brenvik_version_text(),
      // Emergency mode: the filter never falls open.
      .emergency = &builtin,
      .emergency_answers =
          "requests are answered by the built-in SafeSearch rules alone, without rule files",
  };
  return program;
}

Squid34Extension::Takes BrenvikTunnels::takes(std::string_view name) const {
  if (name == "--youtube" || name == "--no-tunnel") {
    return Takes::kValue;
  }
  return name == "--no-tunnels" ? Takes::kNoValue : Takes::kNotMine;
}

bool BrenvikTunnels::apply(std::string_view name, std::string_view value, std::string* problem) {
  return apply_tunnel_option(name, value, &chain_.settings, problem);
}

std::string_view BrenvikTunnels::synopsis() const {
  // On a line of its own, under the common options.
  return "\n                       [--youtube LEVEL] [--no-tunnel ENGINE]... [--no-tunnels]";
}

std::string_view BrenvikTunnels::option_lines() const {
  return "  --youtube LEVEL     where YouTube's tunnels go: strict (the default), moderate or off\n"
         "  --no-tunnel ENGINE  no tunnel answers for ENGINE (google, youtube, bing, duckduckgo);\n"
         "                      may be given more than once\n"
         "  --no-tunnels        no tunnel answers at all (every CONNECT line gets ERR)\n";
}

std::string BrenvikTunnels::in_force() const {
  return describe_tunnel_settings(chain_.settings) + "\n";
}

const RewriteChain* BrenvikTunnels::tunnels() const {
  return chain_.settings.all_off ? nullptr : &chain_;
}

Rewrite BrenvikTunnels::Chain::rewrite(std::string_view target, std::string buffer) const {
  constexpr std::string_view kHttps = "https://";
  if (!target.starts_with(kHttps)) {
    return answer_search_tunnel(target, settings, std::move(buffer));
  }
  // https://[USER@]HOST[:PORT][/PATH][?QUERY]
  const std::string_view rest = target.substr(kHttps.size());
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  const std::string_view path = rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  const std::size_t query = path.find('?');
  if (query == std::string_view::npos || path.find('#') < query) {
    return Rewrite{{}, false, std::move(buffer)};
  }
  std::string host_port(authority);
  if (authority.find(':') == std::string_view::npos) {
    host_port.append(":443");
  }
  Rewrite answer = answer_search_tunnel(host_port, settings, std::move(buffer));
  if (!answer.changed) {
    return answer;
  }
  // "ADDRESS:PORT" -> "https://ADDRESS[:PORT]PATH"
  std::string address = std::move(answer.reply);
  if (address.ends_with(":443")) {
    address.resize(address.size() - 4);
  }
  answer.reply.assign(kHttps).append(address);
  if (!path.starts_with('/')) {
    answer.reply.push_back('/');
  }
  answer.reply.append(path);
  return answer;
}
