// brenvik-rewrite: the SafeSearch rewriter as a url_rewrite_program for
// Squid 3.4 and later. See helperkit/squid34_protocol.h for the protocol,
// rules/rule_file.h for the rule files of --rules, safesearch/search_tunnels.h
// for its answers to CONNECT tunnels.
#include <unistd.h>

#include "helperkit/squid34_program.h"
#include "rules/rule_chain.h"
#include "safesearch/brenvik_rewrite.h"

int main(int argc, char** argv) {
  BrenvikTunnels tunnels;
  return run_squid34_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                             brenvik_rewrite_program(), load_program_rule_files, &tunnels);
}
