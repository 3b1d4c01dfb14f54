// halmeck: the message base configuration report.
#include "platform/console.h"
#include "platform/program.h"
#include "reports/halmeck.h"
#include "reports/report_frame.h"

namespace {

const platform::ProgramUsage kUsage = {
    .name = "halmeck",
    .what = "halmeck: prints the BBS's message base configuration as one table,\n"
            "to a file or the printer. It changes no file.\n",
    .operand = reports::kDestinationOperand,
    .printing = platform::Printing::yes,
};

}  // namespace

int main(int argc, char** argv) {
  const platform::Arguments args = platform::handle_arguments(argc, argv, kUsage);
  if (args.status) return platform::end_standard_output(*args.status);
  return platform::end_standard_output(reports::halmeck_main(args.operand));
}
