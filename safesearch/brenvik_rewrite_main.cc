// brenvik-rewrite: the SafeSearch rewriter as a url_rewrite_program for
// Squid 3.4 and later. See helperkit/squid34_protocol.h for the protocol,
// rules/rule_file.h for the rule files of --rules.
#include <unistd.h>

#include "helperkit/squid34_program.h"
#include "rules/rule_chain.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"

namespace {

std::unique_ptr<RewriteChain> load_rules(std::span<const std::string_view> files,
                                         RewriteStep builtin, std::string* report,
                                         std::string* errors) {
  RuleChainSettings settings;
  settings.builtin = builtin;
  settings.undecided = rewrite_safesearch;
  settings.reply_limit = kSquidMaxUrlLength;
  settings.log_fd = STDERR_FILENO;
  settings.program = "brenvik-rewrite";
  return load_rule_files(files, settings, report, errors);
}

}  // namespace

int main(int argc, char** argv) {
  return run_squid34_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                             brenvik_rewrite_helper(), load_rules);
}
