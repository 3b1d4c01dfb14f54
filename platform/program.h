// What every program of the suite does before its own work and at its abnormal end: the
// command-line arguments (none are taken; --version and usage), and the standard abort. These
// only say what they say: the status they give back is the caller's to end the program with.
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// Whether a program's output can go to the printer: its usage text then names the printer's
// settings too.
enum class Printing { no, yes };

// With no arguments, returns nothing and the program goes on. Otherwise it changes nothing and
// returns the status the program ends with: --version prints the name and version (0); anything
// else prints `usage` and the settings the program uses (2).
std::optional<int> handle_arguments(int argc, char** argv, std::string_view name,
                                    std::string_view usage, Printing printing = Printing::no);

// The standard abort: ends the console's line, shows what was printed on standard output and
// says "Abnormal program termination" on standard error; returns kAbnormalEnd, the status the
// program then ends with.
inline constexpr int kAbnormalEnd = 3;
int abnormal_termination();

// The lines that every usage text ends with: where the programs run and the drive settings; and
// the printer's, for the programs that print.
extern const char* const kUsageSettings;
extern const char* const kPrinterSettings;

}  // namespace platform
