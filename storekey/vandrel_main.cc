// vandrel: the store-key rewriter, a storeurl_rewrite_program for Squid 2.7
// and Lusca. See helperkit/squid27_loop.h for the protocol.
#include <unistd.h>

#include "helperkit/squid27_loop.h"
#include "helperkit/version_text.h"
#include "storekey/store_key_chain.h"
#include "storekey/version_text.h"

int main(int argc, char** argv) {
  if (is_version_switch(argc, argv)) {
    write_version_text(STDOUT_FILENO, vandrel_version_text());
    return 0;
  }
  run_squid27_loop(STDIN_FILENO, STDOUT_FILENO, StoreKeyChain());
  return 0;
}
