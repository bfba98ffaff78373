// brenvik: the SafeSearch rewriter, a url_rewrite_program for Squid and
// Lusca. See helperkit/request_loop.h for the protocol.
#include <unistd.h>

#include "helperkit/request_loop.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/version_banner.h"

int main(int argc, char** argv) {
  if (is_version_switch(argc, argv)) {
    write_version_text(STDOUT_FILENO, brenvik_version_banner());
    return 0;
  }
  run_request_loop(STDIN_FILENO, STDOUT_FILENO, rewrite_safesearch);
  return 0;
}
