// halmeck: the message base configuration report.
#include "reports/halmeck.h"
#include "reports/report_frame.h"

// Gives report_program halmeck's name, help text and report function; what comes back is the
// process's exit status.
int main(int argc, char** argv) {
  return reports::report_program(
      argc, argv, "halmeck",
      "halmeck: prints the BBS's message base configuration as one table,\n"
      "to a file or the printer. It changes no file.\n",
      reports::halmeck_main);
}
