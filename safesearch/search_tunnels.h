// The search engines' SafeSearch addresses, for CONNECT tunnels.
//
// Without SSL-bump the proxy sees an https search only as a tunnel,
// "CONNECT www.google.com:443": no URL, so no parameter can be appended. But
// Google, YouTube, Bing and DuckDuckGo each serve their search hosts' https
// with SafeSearch locked on from one address of theirs (networks are told to
// point the hosts' names at it). A URL rewriter that answers the tunnel with
// that address, "OK rewrite-url=\"forcesafesearch.google.com:443\"", has the
// proxy open the tunnel there instead; the client's TLS handshake still names
// the host it asked for, and the address's certificate covers it.
//
// Which tunnels: one row per engine, each with its exact hosts. A tunnel
// target is "HOST:PORT" (Squid 3.4 and later send a CONNECT's URL in this
// authority form). It is answered when
//   - PORT is a port number (1 to 65535, decimal digits without a leading
//     zero), kept in the answer;
//   - HOST, in ASCII letters of any case and with one trailing dot or none
//     (both name the same host in DNS), is one of the row's hosts, exactly:
//     mail.google.com, google.com.evil.example and notgoogle.com are not;
//   - the row's engine is not turned off (TunnelSettings).
// Every other target gets no answer: an IP address, another host, a bad or
// missing port, any other byte.
//   www.google.com:443   ->  forcesafesearch.google.com:443  (google_tunnel)
//   WWW.Google.co.uk.:443 ->  forcesafesearch.google.com:443  (google_tunnel)
//   www.bing.com:80      ->  strict.bing.com:80              (bing_tunnel)
//   mail.google.com:443  ->  (none)
#ifndef SAFESEARCH_SEARCH_TUNNELS_H_
#define SAFESEARCH_SEARCH_TUNNELS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/rewrite.h"

struct SearchTunnel {
  const char* name;    // the rule name of its answers (rule_=)
  const char* engine;  // its name in the options and in -v
  const char* label;   // its name for people: "Google"
  // The hosts, space-separated, in lower case; with `www_too` also "www."
  // before each (Google's country domains).
  const char* hosts;
  bool www_too;
  // Other names that serve the same search (space-separated, lower case,
  // never with "www." added): sent to the same address, where the engine
  // either serves them with SafeSearch locked on or fails them, but never
  // serves them unfiltered.
  const char* other_names;
  const char* address;   // where its tunnels go (YouTube: Strict)
  const char* moderate;  // YouTube's Moderate address; null for the others
};

// The rows, in a fixed order (rows never share a host).
std::span<const SearchTunnel> search_tunnels();

// Every host of `tunnel`, in the table's order (each of `hosts`, then its
// "www." form when `www_too`; then each of `other_names`).
std::vector<std::string> tunnel_hosts(const SearchTunnel& tunnel);

enum class YouTubeLevel { kStrict, kModerate, kOff };

// Which tunnel answers are given. The default: every engine, YouTube Strict.
struct TunnelSettings {
  bool all_off = false;           // no tunnel answers at all
  std::uint32_t engines_off = 0;  // bit i: row i of search_tunnels() is off
  YouTubeLevel youtube = YouTubeLevel::kStrict;
};

// The address that `tunnel` sends its tunnels to under `settings`; null
// when its tunnels get no answer.
const char* tunnel_address(const SearchTunnel& tunnel, const TunnelSettings& settings);

// The answer to the CONNECT target `target` ("HOST:PORT"), as a rewrite:
// changed, with `reply` "ADDRESS:PORT" and `rule` the row's name, or
// unchanged (`rule` empty) when the target gets no answer. `buffer` lends
// its memory, as for a RewriteChain.
//   answer_search_tunnel("www.google.com:443", {}).reply
//       == "forcesafesearch.google.com:443"
Rewrite answer_search_tunnel(std::string_view target, const TunnelSettings& settings,
                             std::string buffer = {});

// The options that choose the settings, one at a time: "--youtube LEVEL"
// (strict, moderate, off), "--no-tunnels", "--no-tunnel ENGINE" (an engine
// of the table; may be repeated). `name` is the option and `value` its
// value (empty for --no-tunnels). A value that names no level or engine
// leaves `settings` as they were (the safe default: the answer stays on,
// YouTube stays Strict), and returns false with a one-line message (no
// newline) in `problem`.
bool apply_tunnel_option(std::string_view name, std::string_view value, TunnelSettings* settings,
                         std::string* problem);

// What is in force, for -v: one line (no newline), e.g.
//   "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com
//    (strict), bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com"
// (on one line), an engine turned off as "youtube off", and "tunnels: off".
std::string describe_tunnel_settings(const TunnelSettings& settings);

#endif  // SAFESEARCH_SEARCH_TUNNELS_H_
