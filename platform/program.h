// What every program of the suite does before its own work and at its abnormal end: the
// command line (--help, --version, the one operand a program may take, and the usage text), and
// the standard abort. These only say what they say: the status they give back is the caller's to
// end the program with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether a program's output can go to the printer: its usage text then names the printer's
// settings too.
enum class Printing { no, yes };

// One line of a usage text's list of options: how the option is written ("--dry-run, -n") and
// what it does. A meaning of several lines has '\n' between them. An option `alone` takes no
// other argument with it (as --help and --version).
struct UsageOption {
  std::string_view spelling;
  std::string_view meaning;
  bool alone = false;
};

// What a program's usage text says.
struct ProgramUsage {
  std::string_view name;
  // What the program does: whole lines, each ending in '\n'.
  std::string_view what;
  // The options the program takes besides --help and --version (listed before them).
  std::span<const UsageOption> options = {};
  // The one argument the program may take instead of an option ("FILE"), and what it means;
  // empty for a program that takes none.
  UsageOption operand = {};
  Printing printing = Printing::no;
};

// What the command line asked for.
struct Arguments {
  // Set when the program ends here, with this status.
  std::optional<int> status;
  // The operand, when the program takes one and it was given (it may be empty).
  std::optional<std::string> operand;
  // The options of usage.options given, each by its first spelling ("--dry-run" for "-n"), in the
  // order given, each once.
  std::vector<std::string> options;
  bool has(std::string_view option) const;
};

// With no arguments the program goes on. `--version` prints the name and version, and `--help`
// (or `-h`) the usage text, on standard output (console_write): status 0 (each alone; the caller
// ends through end_standard_output, console.h, which checks that it was written). The options of
// usage.options may be given in any order, in any of their spellings; for a program that takes an
// operand, one argument that does not begin with '-' is it, and the program goes on. Anything else
// is a usage error (status 2), named by the first argument that cannot be taken, as GNU tools name
// it: "unrecognized option '--bogus'" for an argument beginning with '-' that is no option,
// "extra operand 'x'" for an operand the program does not take or a second one, "option '--help'
// must be given alone" for an option `alone` given with other arguments. Nothing is read or
// changed on the way. First, a standard descriptor (0, 1, 2) that the program was started
// without is opened on /dev/null, so that no file the program opens takes its place.
Arguments handle_arguments(int argc, char** argv, const ProgramUsage& usage);
// Says on standard error what cannot be taken ("program: WHAT") and, on a line of its own, where
// the usage is ("Try 'program --help'."): the status to end with (2).
int usage_error(const ProgramUsage& usage, std::string_view what);

// The usage text: the synopsis, what the program does, its options, where it runs and the
// settings it takes from the environment (the printer's too, for a program that prints).
std::string usage_text(const ProgramUsage& usage);

// The standard abort: ends the console's line, shows what was printed on standard output and
// says "Abnormal program termination" on standard error; returns kAbnormalEnd, the status the
// program then ends with.
inline constexpr int kAbnormalEnd = 3;
int abnormal_termination();

}  // namespace platform
