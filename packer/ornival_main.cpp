// ornival: the message base packer. Run from the BBS's main directory.
#include "packer/pack_points.h"
#include "packer/pack_run.h"
#include "platform/diagnostics.h"
#include "platform/program.h"
#include "platform/stop_signals.h"

namespace {

// The options, each a line {"--name, -n", "what it does"} of the usage text (and a place in the
// manual page).
constexpr platform::UsageOption kOptions[] = {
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
  if (args.status) return *args.status;
  if (!packer::pause_at_points_from_environment()) {
    platform::warn("ORNIVAL_TEST_PAUSE", "names no point of a run");
    return 2;
  }
  platform::catch_stop_signals();
  return packer::run_packer({.dry_run = args.has("--dry-run"), .verbose = args.has("--verbose")});
}
