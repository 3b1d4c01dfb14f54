// The frame that the two configuration reports share: their main, the banner, the question where
// the report goes (or its answer from the command line), its output stream, the closing form feed,
// and the notes on the host files they read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hostdata/hostdata.h"
#include "platform/failure.h"
#include "platform/program.h"

namespace reports {

// The reports' operand in their usage texts.
inline constexpr platform::UsageOption kDestinationOperand = {
    "FILE",
    "where the report goes, the answer to the question it would ask\n"
    "(which is then not asked): a file, PRN or LPT1-LPT3 (the printer),\n"
    "NUL or CON; an empty FILE (\"\") is the printer"};

// A report program's main: its usage (`name`, the `what` of its --help, the destination operand,
// printing), its arguments handled, then `run` with the destination given, if any; the status ends
// through platform::end_standard_output.
int report_program(int argc, char** argv, const char* name, const char* what,
                   int (*run)(const std::optional<std::string>& destination));

// Prints the banner (starting with `welcome`), asks for the destination unless `destination`
// holds the answer already, and writes `report` there with a form feed at its end. An empty
// answer is the printer. The program's exit status: 0; 1 when input ends first (said on standard
// error), or when the destination cannot be opened ("Cannot access printer" and a line on
// standard error naming the answer and why): a name that resolves to nothing or that DOS would
// not take, a directory, or one of the BBS's files guarded before the call
// (hostdata::guard_bbs_files and the files loaded); 255 when the close failed (said on standard
// error; a report file it created is removed).
int print_report(std::string_view welcome, std::string_view series_line, std::string_view report,
                 const std::optional<std::string>& destination);

// Prints "<name> NOT FOUND." for a host file that could not be opened or read (`failed`: the
// failure of its open or its read, as hostdata's loads return it), then `after`, and the line on
// standard error with the reason (a file that exists but cannot be opened for writing, a drive to
// map, an I/O error). The caller then ends with status 1.
void report_not_found(const platform::Failure& failed, std::string_view after = {});

// When the table loaded from `path` left records out (the file holds more than `capacity`), says
// so on standard error, naming what its records are ("message bases"). The report is made of the
// records loaded.
void note_records_left_out(const hostdata::Table& table, size_t capacity, std::string_view path,
                           std::string_view records);

}  // namespace reports
