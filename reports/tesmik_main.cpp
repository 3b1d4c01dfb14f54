// tesmik: the access-restriction report.
#include "reports/report_frame.h"
#include "reports/tesmik.h"

// Gives report_program tesmik's name, help text and report function; the arguments are handled
// before tesmik_main runs, and the result is the exit status.
int main(int argc, char** argv) {
  return reports::report_program(
      argc, argv, "tesmik",
      "tesmik: lists, for each access-restriction letter A-P and for none, the message bases,\n"
      "chains, text-file sections and transfer directories restricted to exactly it, to a\n"
      "file or the printer. It changes no file.\n",
      reports::tesmik_main);
}
