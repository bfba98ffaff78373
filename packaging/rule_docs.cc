// rule_docs: writes the parts of the manual pages and snippets that the
// rule tables hold, so that a rule is written once, as its table row.
//
//   rule_docs storekey-man FILE               the store-key rule list (roff)
//   rule_docs safesearch-man FILE             the SafeSearch rule list (roff)
//   rule_docs storekey-hosts ACL FILE         "acl ACL dstdomain ..." lines
//   rule_docs storekey-paths ACL FILE         "acl ACL urlpath_regex ..." lines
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
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: rule_docs storekey-man|safesearch-man FILE\n"
               "       rule_docs storekey-hosts|storekey-paths ACL FILE\n";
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
  } else {
    return usage();
  }
  file = args.back();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "rule_docs: cannot write " << file << "\n";
    return 1;
  }
  return 0;
}
