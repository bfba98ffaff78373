// vandrel-storeid: the store-key rewriter as a store_id_program for Squid
// 3.4 and later. See helperkit/squid34_protocol.h for the protocol,
// rules/rule_file.h for the rule files of --rules.
#include <unistd.h>

#include "helperkit/squid34_program.h"
#include "rules/rule_chain.h"
#include "storekey/vandrel_storeid.h"

namespace {

std::unique_ptr<RewriteChain> load_rules(std::span<const std::string_view> files,
                                         RewriteStep builtin, std::string* report,
                                         std::string* errors) {
  RuleChainSettings settings;
  settings.builtin = builtin;
  settings.undecided = nullptr;
  settings.reply_limit = kMaxStoreIdLength;
  settings.log_fd = STDERR_FILENO;
  settings.program = "vandrel-storeid";
  return load_rule_files(files, settings, report, errors);
}

}  // namespace

int main(int argc, char** argv) {
  return run_squid34_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                             vandrel_storeid_helper(), load_rules);
}
