// tesmik: the access-restriction report.
#include "platform/program.h"
#include "reports/tesmik.h"

int main(int argc, char** argv) {
  if (auto status = platform::handle_arguments(
          argc, argv, "tesmik",
          "tesmik: lists, for each access-restriction letter A-P and for none, the message bases,\n"
          "chains, text-file sections and transfer directories restricted to exactly it, to a "
          "file\n"
          "or the printer. It changes no file.\n",
          platform::Printing::yes))
    return *status;
  return reports::tesmik_main();
}
