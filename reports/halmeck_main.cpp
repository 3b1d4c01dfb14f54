// halmeck: the message base configuration report.
#include "platform/program.h"
#include "reports/halmeck.h"

int main(int argc, char** argv) {
  if (auto status = platform::handle_arguments(
          argc, argv, "halmeck",
          "halmeck: prints the BBS's message base configuration as one table,\n"
          "to a file or the printer. It changes no file.\n",
          platform::Printing::yes))
    return *status;
  return reports::halmeck_main();
}
