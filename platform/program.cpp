// Command-line handling, the usage text and the abnormal end, shared by the four programs.
#include "platform/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/diagnostics.h"

namespace platform {

namespace {

// Builds the usage text and sorts the command line into an Arguments value. handle_arguments
// answers a lone --version or --help, then tries each argument as an option through option_named
// and next as the operand, and ends with usage_error at the first that fits neither. usage_text
// reads the same ProgramUsage, so the options listed and accepted come from one table. Nothing
// here exits: a set status leaves that to the caller.
const char* const kUsageSettings =
    "Run it from the BBS's main directory (the one that holds CONFIG.DAT).\n"
    "The settings it takes from the environment:\n"
    "  BBS_DRIVE_X=DIR   the host directory that holds the root of drive X: (e.g. BBS_DRIVE_C)\n";
const char* const kPrinterSettings =
    "  PRINTER, LPDEST   the printer that `lp` prints on, for the names PRN and LPT1-LPT3\n";

constexpr UsageOption kHelp = {"--help, -h", "show this text"};
constexpr UsageOption kVersion = {"--version", "show the program's name and version"};

// "  SPELLING   MEANING" lines, the meanings in one column; a meaning's further lines start there
// too.
std::string option_lines(const std::vector<UsageOption>& options) {
  size_t width = 0;
  for (const UsageOption& o : options) width = std::max(width, o.spelling.size());
  std::string out;
  for (const UsageOption& o : options) {
    out += "  ";
    out += o.spelling;
    // The two leading spaces and this padding start each meaning width + 5 characters in, as for
    // further lines below. With "--dry-run, -n" (13) the longest, that is 18, and "--version" gets
    // 7 spaces. width is the maximum, so the subtraction cannot wrap.
    out.append(width - o.spelling.size() + 3, ' ');
    for (char c : o.meaning) {
      out += c;
      if (c == '\n') out.append(width + 5, ' ');
    }
    out += '\n';
  }
  return out;
}

Arguments ending(int status) {
  Arguments a;
  a.status = status;
  return a;
}

}  // namespace

std::string usage_text(const ProgramUsage& usage) {
  const std::string name(usage.name);
  std::string out = "Usage: " + name;
  if (!usage.options.empty()) out += " [OPTION]...";
  if (!usage.operand.spelling.empty()) out += " [" + std::string(usage.operand.spelling) + "]";
  out += "\n";
  out += usage.what;
  std::vector<UsageOption> listed;
  if (!usage.operand.spelling.empty()) listed.push_back(usage.operand);
  listed.insert(listed.end(), usage.options.begin(), usage.options.end());
  listed.push_back(kHelp);
  listed.push_back(kVersion);
  out += "\n" + option_lines(listed) + "\n";
  out += kUsageSettings;
  if (usage.printing == Printing::yes) out += kPrinterSettings;
  out += "See the manual page: man " + name + "\n";
  return out;
}

namespace {

// An option's first spelling ("--dry-run" of "--dry-run, -n"), and whether `arg` is one of its
// spellings.
std::string_view first_spelling(const UsageOption& option) {
  std::string_view first = option.spelling.substr(0, option.spelling.find(','));
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  return first;
}

bool spells(const UsageOption& option, std::string_view arg) {
  std::string_view spellings = option.spelling;
  while (!spellings.empty()) {
    const size_t comma = spellings.find(',');
    std::string_view one = spellings.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty() && one == arg) return true;
    if (comma == std::string_view::npos) break;
    spellings.remove_prefix(comma + 1);
  }
  return false;
}

// The option of the usage that `arg` spells, or nothing.
const UsageOption* option_spelled(const ProgramUsage& usage, std::string_view arg) {
  for (const UsageOption& option : usage.options)
    if (spells(option, arg)) return &option;
  return nullptr;
}

std::string quoted(std::string_view arg) { return "'" + printable(arg) + "'"; }

}  // namespace

namespace {

// A program started with standard input, output or error closed (`ornival >&-`) would have the
// next file it opens take that descriptor, and its output would then go into that file: one of the
// BBS's own, perhaps. Each closed one is opened on /dev/null first, so no file of the board is ever
// descriptor 0, 1 or 2. What the program writes on a closed standard output is not written: that
// is its failure (EBADF, as a write there would have found), told at its end.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // The lower ones are open by now, so the lowest free descriptor, which open takes, is fd.
    (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == STDOUT_FILENO) note_standard_output_failure(EBADF);
  }
}

}  // namespace

Arguments handle_arguments(int argc, char** argv, const ProgramUsage& usage) {
  keep_standard_descriptors_open();
  set_program_name(usage.name);
  Arguments given;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    const bool help = spells(kHelp, arg), version = spells(kVersion, arg);
    const UsageOption* option = option_spelled(usage, arg);
    if ((help || version || (option && option->alone)) && argc > 2)
      return ending(usage_error(usage, "option " + quoted(arg) + " must be given alone"));
    if (help) {
      console_write(usage_text(usage));
      return ending(0);
    }
    if (version) {
      console_write(std::string(usage.name) + " " + SUITE_VERSION + "\n");
      return ending(0);
    }
    if (option) {
      const std::string first(first_spelling(*option));
      if (!given.has(first)) given.options.push_back(first);
      continue;
    }
    const bool dashed = !arg.empty() && arg[0] == '-';
    if (!usage.operand.spelling.empty() && !given.operand && !dashed) {
      given.operand = std::string(arg);
      continue;
    }
    return ending(usage_error(usage, dashed ? "unrecognized option " + quoted(arg)
                                            : "extra operand " + quoted(arg)));
  }
  return given;
}

int usage_error(const ProgramUsage& usage, std::string_view what) {
  const std::string name(usage.name);
  const std::string lines = name + ": " + std::string(what) + "\nTry '" + name + " --help'.\n";
  console_flush();
  // One write, as every line on standard error (diagnostics.h).
  (void)!::write(STDERR_FILENO, lines.data(), lines.size());
  return 2;
}

bool Arguments::has(std::string_view option) const {
  for (const std::string& given : options)
    if (given == option) return true;
  return false;
}

int abnormal_termination() {
  end_console_line();
  console_flush();
  static const char msg[] = "Abnormal program termination\n";
  (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
  return kAbnormalEnd;
}

}  // namespace platform
