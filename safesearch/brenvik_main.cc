// brenvik: the SafeSearch rewriter, a url_rewrite_program for Squid and
// Lusca. See helperkit/squid27_loop.h for the protocol.
#include <unistd.h>

#include "helperkit/squid27_loop.h"
#include "helperkit/version_text.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/version_text.h"

int main(int argc, char** argv) {
  if (is_version_switch(argc, argv)) {
    write_version_text(STDOUT_FILENO, brenvik_version_text());
    return 0;
  }
  run_squid27_loop(STDIN_FILENO, STDOUT_FILENO, SafeSearchChain());
  return 0;
}
