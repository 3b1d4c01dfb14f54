// ornival: the message base packer. Run from the BBS's main directory, without arguments; with
// --check alone it looks at every base and changes nothing.
#include <string_view>

#include "packer/check_run.h"
#include "packer/pack_points.h"
#include "packer/pack_run.h"
#include "platform/diagnostics.h"
#include "platform/program.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  // ornival's own option, taken before the arguments every program of the suite handles.
  const bool check = argc == 2 && std::string_view(argv[1]) == "--check";
  if (check) {
    platform::set_program_name("ornival");
  } else if (auto status = platform::handle_arguments(
                 argc, argv, "ornival",
                 "ornival: packs every message base of the BBS in place: trims each base to its maximum\n"
                 "number of messages (permanent ones are kept), moves the bodies into the base's storage\n"
                 "type and rebuilds message data files compactly. Make a backup first.\n"
                 "ornival --check looks at every base and changes nothing: a line per base on standard\n"
                 "output, each problem on standard error; status 0: none found, 4: some, 1: cannot run.\n")) {
    return *status;
  }
  if (!packer::pause_at_points_from_environment()) {
    platform::warn("ORNIVAL_TEST_PAUSE", "names no point of a run");
    return 2;
  }
  if (check) return packer::run_check();
  platform::catch_stop_signals();
  return packer::run_packer();
}
