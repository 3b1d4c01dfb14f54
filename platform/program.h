// What every program of the suite does before its own work and at its abnormal end: the
// command-line arguments (none are taken; --version and usage), and the standard abort.
#pragma once

#include <string_view>

namespace platform {

// Whether a program's output can go to the printer: its usage text then names the printer's
// settings too.
enum class Printing { no, yes };

// With no arguments, returns and the program goes on. Otherwise it changes nothing and ends:
// --version prints the name and version (status 0); anything else prints `usage` and the
// settings the program uses (status 2).
void handle_arguments(int argc, char** argv, std::string_view name, std::string_view usage,
                      Printing printing = Printing::no);

// The standard abort: "Abnormal program termination" on standard error, status 3. What was
// printed on standard output before it is shown; other open streams are not flushed.
[[noreturn]] void abnormal_termination();

// The lines that every usage text ends with: where the programs run and the drive settings; and
// the printer's, for the programs that print.
extern const char* const kUsageSettings;
extern const char* const kPrinterSettings;

}  // namespace platform
