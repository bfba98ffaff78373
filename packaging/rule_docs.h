// What the manual pages and the configuration snippets say about the rules,
// made from the rule tables (storekey/store_key_chain.cc,
// safesearch/safesearch_chain.cc, safesearch/search_tunnels.cc): the rule_docs program writes these texts
// at build time, and the packaging tests hold them against the tables.
#ifndef PACKAGING_RULE_DOCS_H_
#define PACKAGING_RULE_DOCS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The manual pages' rule lists: for each rule in chain order ".TP", ".B"
// and its name, and its manual text; no final newline.
std::string storekey_rule_list();
std::string safesearch_rule_list();

// brenvik-rewrite's list of the tunnels it answers
// (safesearch/search_tunnels.cc): for each row ".TP", ".B" and its name,
// its hosts and its SafeSearch address; no final newline.
std::string tunnel_list();

// Every host of the tunnel table, in table order; with `engine`, only that
// engine's.
std::vector<std::string> tunnel_hosts_of(std::string_view engine = {});

// Every dstdomain entry of the store-key rules, in chain order, each once.
std::vector<std::string> storekey_domains();
// Every urlpath_regex pattern of the store-key rules on any host, in chain
// order, each once.
std::vector<std::string> storekey_paths();

// "acl NAME TYPE VALUE ..." lines holding every value, as many on a line
// as fit in kAclLineWidth columns (at least one), each line ending in a
// newline but the last.
inline constexpr std::size_t kAclLineWidth = 80;
std::string acl_lines(std::string_view name, std::string_view type,
                      const std::vector<std::string>& values);

// The search hosts that only the filter parameters filter (Yahoo's and
// Ask's: no SafeSearch address), as (rule of the SafeSearch chain, Squid
// domain entry) pairs, for the list of hosts to bump.
std::vector<std::pair<std::string, std::string>> parameter_only_search_domains();

// The check of tunnels by the name inside TLS (SNI), for each row of the
// tunnel table: "acl safesearch_sni_ENGINE ssl::server_name HOSTS",
// "acl safesearch_at_ENGINE dstdomain -n ADDRESS [MODERATE]" and
// "ssl_bump terminate safesearch_sni_ENGINE !safesearch_at_ENGINE": a TLS
// connection that names one of the engine's hosts but whose tunnel goes
// anywhere else than its SafeSearch address is closed. No final newline.
std::string sni_check_lines();

// `text` with "#" before each of its lines: a commented block for an
// administrator to enable.
std::string commented(std::string_view text);

#endif  // PACKAGING_RULE_DOCS_H_
