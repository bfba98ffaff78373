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

// brenvik-rewrite's snippet asks the helper only about the requests that a
// built-in rule can change. For each rule of the SafeSearch chain, in chain
// order, the Squid ACLs that together hold every URL the rule rewrites:
//   - its pattern test, when it has one: on the host (subject D) as
//     "dstdom_regex -n -i", or on the whole URL (subject U) as
//     "url_regex -i";
//   - its texts, one of which the URL must hold, as one "url_regex -i" ACL
//     (each text with its regex metacharacters escaped).
// Why these are sound (never narrower than the rule) and not exact:
//   - -i: Squid writes the host in lower case and the helper tests it case
//     sensitively; the ACLs hold every letter case whichever of the two sees
//     the host as the client wrote it.
//   - url_regex sees the URL %-decoded (rfc1738_unescape): a text stays in
//     the decoded URL as long as no "%XY" can end on its first byte, that is
//     as long as it does not begin with a hex digit (rule_access_acls()
//     checks that); the url_regex form of a pattern the same.
//   - dstdom_regex sees the host alone, the helper's D also the scheme, the
//     port and the "/" after them: a host pattern without anchors, "/" or
//     ":" matches D only inside the host (rule_access_acls() checks that
//     too; a pattern that fails it is written as url_regex on the URL, a
//     superset, as D is a part of U).
struct RuleAccessAcl {
  std::string name;    // "safesearch_<rule>" or "safesearch_<rule>_texts"
  std::string type;    // "dstdom_regex -n -i" or "url_regex -i"
  std::vector<std::string> values;
};
struct RuleAccess {
  std::string rule;
  std::vector<RuleAccessAcl> acls;  // all must match (one url_rewrite_access line)
};
std::vector<RuleAccess> safesearch_rule_access();

// Bytes of the rules' texts that Squid's %-decoding and letter case leave
// alone, such that every text holds one (for each text in turn that holds
// none of those chosen before, its rarest in URLs): every URL that holds a
// text holds one of them. Empty when a text has no such byte.
//   safesearch_marks() == "=?"   (from "q=", "p=", ..., "watch?")
std::string safesearch_marks();

// The first test of the snippet's url_rewrite_access list: the marks as
// one bracket expression (kSafeSearchMarksAcl), and the lines that deny
// every URL holding none of them, plain http first, then the requests of
// encrypted connections; CONNECT and https sent in the clear are left to
// the tunnel lines after them. The snippet defines the other ACLs named
// here before these lines. Empty when safesearch_marks() is. No final
// newline.
inline constexpr std::string_view kSafeSearchMarksAcl = "safesearch_marks";
inline constexpr std::string_view kSafeSearchConnectAcl = "safesearch_connect";
inline constexpr std::string_view kSafeSearchHttpsAcl = "safesearch_https";
inline constexpr std::string_view kSafeSearchEncryptedAcl = "safesearch_encrypted";
std::string safesearch_marks_lines();

// The "acl ..." lines: first kSafeSearchTextsAcl, every text of every rule
// (a URL that holds no text is denied at once: "url_rewrite_access deny
// !safesearch_texts"), then every rule's ACLs; and the
// "url_rewrite_access" lines: that deny, then the "allow" line of each
// rule, in chain order. No final newline.
inline constexpr std::string_view kSafeSearchTextsAcl = "safesearch_texts";
std::string safesearch_access_acls();
std::string safesearch_access_lines();

// `text` as a POSIX extended regex that matches exactly that text.
std::string regex_literal(std::string_view text);

#endif  // PACKAGING_RULE_DOCS_H_
