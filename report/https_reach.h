// How much of the traffic to the store-key rules' services passes in
// tunnels: a CONNECT to one of their hosts carries requests that no store
// key can reach until the proxy bumps the connection (SSL-bump), after
// which vandrel-storeid sees them as "https://" URLs.
//
// The hosts are those of the built-in rule table (the "domains" of each
// rule's reach, storekey/store_key_chain.h), the same list as the
// configuration snippet's storeid_hosts, matched as Squid's dstdomain
// matches: ".example.com" is example.com and every host under it, a name
// without a leading dot only itself; letters of any case, one trailing dot
// or none. A host of several rules is counted under the first in chain
// order. Rules that take any host by their path (speedtest_probe,
// firefox_installer) have no hosts: a tunnel cannot be told to be theirs.
#ifndef REPORT_HTTPS_REACH_H_
#define REPORT_HTTPS_REACH_H_

#include <string_view>

// The store-key rule whose hosts hold the host of the CONNECT target
// `target` ("host:port"); empty when none.
//   store_key_tunnel_rule("rr4---sn-x.googlevideo.com:443") == "youtube_video"
//   store_key_tunnel_rule("I.YTIMG.COM.:443")               == "youtube_thumbnail"
//   store_key_tunnel_rule("www.example.com:443")            == ""
std::string_view store_key_tunnel_rule(std::string_view target);

#endif  // REPORT_HTTPS_REACH_H_
