// rule_docs: writes the parts of the manual pages and snippets that the
// rule tables hold, so that a rule is written once, as its table row.
//
//   rule_docs storekey-man FILE               the store-key rule list (roff)
//   rule_docs safesearch-man FILE             the SafeSearch rule list (roff)
//   rule_docs storekey-hosts ACL FILE         "acl ACL dstdomain ..." lines
//   rule_docs storekey-paths ACL FILE         "acl ACL urlpath_regex ..." lines
//   rule_docs tunnel-man FILE                 brenvik-rewrite's tunnel list (roff)
//   rule_docs tunnel-hosts ACL FILE [ENGINE]  "acl ACL dstdomain -n ..." lines: the
//                                             tunnel table's hosts (ENGINE's only)
//   rule_docs tunnel-hosts-commented ACL FILE ENGINE   the same, each line "#acl ..."
//   rule_docs storekey-sni ACL FILE           "acl ACL ssl::server_name ..." lines: the
//                                             store-key hosts, for SSL-bump
//   rule_docs search-sni ACL FILE             the same: the search hosts that only
//                                             parameters filter (Yahoo, Ask)
//   rule_docs tunnel-sni-commented ACL FILE ENGINE   the same, each line "#acl ...":
//                                             ENGINE's tunnel hosts
//   rule_docs sni-check FILE                  the tunnels' check by the name in
//                                             the TLS handshake (sni_check_lines)
//   rule_docs safesearch-marks FILE           the first test: no mark, no helper
//   rule_docs safesearch-acls FILE            the ACLs of each SafeSearch rule
//   rule_docs safesearch-access FILE          "url_rewrite_access allow ..." per rule
//
// render_docs.cmake puts each file where its page or snippet has a
// placeholder (@STOREKEY_RULE_LIST@ and the like). A list of the manual
// pages is one ".TP" entry per rule in chain order, without a final
// newline: the placeholder's line supplies it.
#include "packaging/rule_docs.h"

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: rule_docs storekey-man|safesearch-man|tunnel-man FILE\n"
               "       rule_docs storekey-hosts|storekey-paths ACL FILE\n"
               "       rule_docs tunnel-hosts ACL FILE [ENGINE]\n"
               "       rule_docs tunnel-hosts-commented ACL FILE ENGINE\n"
               "       rule_docs storekey-sni|search-sni ACL FILE\n"
               "       rule_docs tunnel-sni-commented ACL FILE ENGINE\n"
               "       rule_docs sni-check FILE\n"
               "       rule_docs safesearch-marks|safesearch-acls|safesearch-access FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string text;
  std::string file;
  if (args.size() == 2 && args[0] == "storekey-man") {
    text = storekey_rule_list();
  } else if (args.size() == 2 && args[0] == "safesearch-man") {
    text = safesearch_rule_list();
  } else if (args.size() == 3 && args[0] == "storekey-hosts") {
    text = acl_lines(args[1], "dstdomain", storekey_domains());
  } else if (args.size() == 3 && args[0] == "storekey-paths") {
    text = acl_lines(args[1], "urlpath_regex", storekey_paths());
  } else if (args.size() == 2 && args[0] == "tunnel-man") {
    text = tunnel_list();
  } else if ((args.size() == 3 || args.size() == 4) && args[0] == "tunnel-hosts") {
    // -n: a CONNECT to an IP address is not looked up in the DNS for the
    // list (no host of the list is an address).
    text = acl_lines(args[1], "dstdomain -n", tunnel_hosts_of(args.size() == 4 ? args[3] : ""));
  } else if (args.size() == 4 && args[0] == "tunnel-hosts-commented") {
    text = commented(acl_lines(args[1], "dstdomain -n", tunnel_hosts_of(args[3])));
  } else if (args.size() == 3 && args[0] == "storekey-sni") {
    text = acl_lines(args[1], "ssl::server_name", storekey_domains());
  } else if (args.size() == 3 && args[0] == "search-sni") {
    std::vector<std::string> domains;
    for (auto& [rule, domain] : parameter_only_search_domains()) {
      domains.push_back(std::move(domain));
    }
    text = acl_lines(args[1], "ssl::server_name", domains);
  } else if (args.size() == 4 && args[0] == "tunnel-sni-commented") {
    text = commented(acl_lines(args[1], "ssl::server_name", tunnel_hosts_of(args[3])));
  } else if (args.size() == 2 && args[0] == "sni-check") {
    text = sni_check_lines();
  } else if (args.size() == 2 && args[0] == "safesearch-marks") {
    text = safesearch_marks_lines();
  } else if (args.size() == 2 && args[0] == "safesearch-acls") {
    text = safesearch_access_acls();
  } else if (args.size() == 2 && args[0] == "safesearch-access") {
    text = safesearch_access_lines();
  } else {
    return usage();
  }
  file = args.size() == 2 ? args[1] : args[2];
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "rule_docs: cannot write " << file << "\n";
    return 1;
  }
  return 0;
}
