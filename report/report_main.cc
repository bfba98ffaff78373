// vandrel-report: what vandrel-storeid's store keys would save on a
// proxy's own traffic, read from its access logs. See report_program.h.
#include <unistd.h>

#include "report/report_program.h"

int main(int argc, char** argv) {
  return run_report_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
