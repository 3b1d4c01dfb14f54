// ornival: the message base packer. Run from the BBS's main directory; with --check it looks at
// every base and changes nothing.
#include "packer/check/check_run.h"
#include "packer/pack_points.h"
#include "packer/pack_run.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/program.h"
#include "platform/run_as_owner.h"
#include "platform/stop_signals.h"

namespace {

// The options, each a line {"--name, -n", "what it does"} of the usage text (and a place in the
// manual page).
constexpr platform::UsageOption kOptions[] = {
    {"--check",
     "look at every base and change nothing, no panel: a line for each base on\n"
     "standard output, each problem on standard error; status 0: none found,\n"
     "4: some, 1: cannot run",
     /*alone=*/true},
    {"--dry-run, -n",
     "decide everything a pack would and write nothing; print the account of\n"
     "every base (as --verbose) and exit as the pack would"},
    {"--verbose, -v", "after the panel, one line for each base: its messages, those trimmed,\n"
                      "moved and left, and its old and new kilobytes"},
};

const platform::ProgramUsage kUsage = {
    .name = "ornival",
    .what =
        "ornival: packs every message base of the BBS in place: trims each base to its maximum\n"
        "number of messages (permanent ones are kept), moves the bodies into the base's storage\n"
        "type and rebuilds message data files compactly. Make a backup first.\n",
    .options = kOptions,
};

}  // namespace

int main(int argc, char** argv) {
  const platform::Arguments args = platform::handle_arguments(argc, argv, kUsage);
  if (args.status) return platform::end_standard_output(*args.status);
  if (!packer::pause_at_points_from_environment()) {
    platform::warn("ORNIVAL_TEST_PAUSE", "names no point of a run");
    return 2;
  }
  // Run as root on a board of another user's, every mode has that user's rights from here on,
  // before anything of the board is opened (platform/run_as_owner.h).
  if (platform::Failed failed = platform::take_board_owner_rights()) {
    platform::warn(*failed);
    return 1;
  }
  // A check changes nothing: it takes no other option (kOptions).
  if (args.has("--check")) return platform::end_standard_output(packer::run_check());
  platform::catch_stop_signals();
  return platform::end_standard_output(
      packer::run_packer({.dry_run = args.has("--dry-run"), .verbose = args.has("--verbose")}));
}
