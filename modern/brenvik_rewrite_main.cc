// brenvik-rewrite: the SafeSearch rewriter as a url_rewrite_program for
// Squid 3.4 and later. See modern/modern_loop.h for the protocol.
#include <unistd.h>

#include "modern/modern_loop.h"
#include "modern/modern_programs.h"

int main(int argc, char** argv) {
  return run_modern_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                            brenvik_rewrite_helper());
}
