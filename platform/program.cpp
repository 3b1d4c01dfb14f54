// Command-line handling and the abnormal end, shared by the four programs.
#include "platform/program.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"

namespace platform {

const char* const kUsageSettings =
    "Run it with no arguments from the BBS's main directory (the one that holds CONFIG.DAT).\n"
    "The settings it takes from the environment:\n"
    "  BBS_DRIVE_X=DIR   the host directory that holds the root of drive X: (e.g. BBS_DRIVE_C)\n";
const char* const kPrinterSettings =
    "  PRINTER, LPDEST   the printer that `lp` prints on, for the names PRN and LPT1-LPT3\n";

std::optional<int> handle_arguments(int argc, char** argv, std::string_view name,
                                    std::string_view usage, Printing printing) {
  set_program_name(name);
  if (argc <= 1) return std::nullopt;
  std::string first = argv[1];
  if (first == "--version") {
    std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), SUITE_VERSION);
    return 0;
  }
  std::FILE* to = (first == "--help" || first == "-h") ? stdout : stderr;
  std::fprintf(to, "%.*s%s%s", static_cast<int>(usage.size()), usage.data(), kUsageSettings,
               printing == Printing::yes ? kPrinterSettings : "");
  std::fprintf(to, "See the manual page: man %.*s\n", static_cast<int>(name.size()), name.data());
  return 2;
}

int abnormal_termination() {
  end_console_line();
  std::fflush(stdout);
  static const char msg[] = "Abnormal program termination\n";
  (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
  return kAbnormalEnd;
}

}  // namespace platform
