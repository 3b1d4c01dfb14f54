// ornival: the message base packer. Run from the BBS's main directory, without arguments.
#include "packer/pack_points.h"
#include "packer/pack_run.h"
#include "platform/diagnostics.h"
#include "platform/program.h"
#include "platform/stop_signals.h"

namespace {

// The usage text. ornival takes no option of its own yet besides --help and --version: one added
// gets a line {"--name, -n", "what it does"} in a table given as .options, and its place in the
// manual page.
const platform::ProgramUsage kUsage = {
    .name = "ornival",
    .what =
        "ornival: packs every message base of the BBS in place: trims each base to its maximum\n"
        "number of messages (permanent ones are kept), moves the bodies into the base's storage\n"
        "type and rebuilds message data files compactly. Make a backup first.\n",
};

}  // namespace

int main(int argc, char** argv) {
  const platform::Arguments args = platform::handle_arguments(argc, argv, kUsage);
  if (args.status) return *args.status;
  if (!packer::pause_at_points_from_environment()) {
    platform::warn("ORNIVAL_TEST_PAUSE", "names no point of a run");
    return 2;
  }
  platform::catch_stop_signals();
  return packer::run_packer();
}
