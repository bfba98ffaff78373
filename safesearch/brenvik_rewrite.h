// brenvik-rewrite: brenvik's SafeSearch chain as a url_rewrite_program of
// Squid 3.4 and later, as data for run_squid34_program()
// (helperkit/squid34_program.h).
#ifndef SAFESEARCH_BRENVIK_REWRITE_H_
#define SAFESEARCH_BRENVIK_REWRITE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "helperkit/squid34_program.h"
#include "safesearch/search_tunnels.h"

// The longest URL that Squid takes from a client or a URL rewriter.
inline constexpr std::size_t kSquidMaxUrlLength = 8191;

// Replies "OK rewrite-url=..."; an https URL's answer keeps "https://". A
// rewritten URL longer than kSquidMaxUrlLength is answered with a redirect
// to it: "OK status=307 url=...".
const Squid34Program& brenvik_rewrite_program();

// brenvik-rewrite's answers to CONNECT tunnels (safesearch/search_tunnels.h)
// and its options that set them, for run_squid34_program. The same answer
// serves an https URL that a client sends the proxy itself ("GET https://
// duckduckgo.com/?q=x"), which the proxy would fetch from the host's
// ordinary address, filter or not: when it has a query (a search, a results
// or watch page) and the rules left it unchanged, it is redirected to the
// same path and query at the SafeSearch address (the port kept), which
// serves it filtered or not at all:
//   https://duckduckgo.com/?q=x  ->  https://safe.duckduckgo.com/?q=x
// The options:
//   --youtube LEVEL     strict (the default), moderate or off
//   --no-tunnel ENGINE  no tunnel answers for ENGINE; may be repeated
//   --no-tunnels        no tunnel answers at all
class BrenvikTunnels final : public Squid34Extension {
 public:
  Takes takes(std::string_view name) const override;
  bool apply(std::string_view name, std::string_view value, std::string* problem) override;
  std::string_view synopsis() const override;
  std::string_view option_lines() const override;
  std::string in_force() const override;
  // Null when every tunnel answer is off.
  const RewriteChain* tunnels() const override;

  const TunnelSettings& settings() const { return chain_.settings; }

 private:
  struct Chain final : RewriteChain {
    Rewrite rewrite(std::string_view target, std::string buffer) const override;
    TunnelSettings settings;
  };
  Chain chain_;
};

#endif  // SAFESEARCH_BRENVIK_REWRITE_H_
