// tesmik: the access-restriction report.
#include "platform/console.h"
#include "platform/program.h"
#include "reports/report_frame.h"
#include "reports/tesmik.h"

namespace {

const platform::ProgramUsage kUsage = {
    .name = "tesmik",
    .what =
        "tesmik: lists, for each access-restriction letter A-P and for none, the message bases,\n"
        "chains, text-file sections and transfer directories restricted to exactly it, to a\n"
        "file or the printer. It changes no file.\n",
    .operand = reports::kDestinationOperand,
    .printing = platform::Printing::yes,
};

}  // namespace

int main(int argc, char** argv) {
  const platform::Arguments args = platform::handle_arguments(argc, argv, kUsage);
  if (args.status) return platform::end_standard_output(*args.status);
  return platform::end_standard_output(reports::tesmik_main(args.operand));
}
