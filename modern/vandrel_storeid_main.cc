// vandrel-storeid: the store-key rewriter as a store_id_program for Squid
// 3.4 and later. See modern/modern_loop.h for the protocol.
#include <unistd.h>

#include "modern/modern_loop.h"
#include "modern/modern_programs.h"

int main(int argc, char** argv) {
  return run_modern_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                            vandrel_storeid_helper());
}
