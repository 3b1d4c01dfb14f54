// The report frame: the programs' main, banner, destination dialogue, output stream and the form
// feed at its end; the notes on the host files the reports read.
#include "reports/report_frame.h"

#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/format.h"
#include "platform/text_output.h"

namespace reports {

// Carries a report program from its arguments to its exit status. report_program() either ends at
// once with the status the argument handling gave or calls the program's own function, and both
// ways pass through end_standard_output. print_report() shows the banner, opens the destination
// before any report text is written, and trusts only the close to say whether the text arrived.
// The last two functions word the notes on host files that are missing or hold too many records.
int report_program(int argc, char** argv, const char* name, const char* what,
                   int (*run)(const std::optional<std::string>& destination)) {
  const platform::ProgramUsage usage = {
      .name = name,
      .what = what,
      .operand = kDestinationOperand,
      .printing = platform::Printing::yes,
  };
  const platform::Arguments args = platform::handle_arguments(argc, argv, usage);
  if (args.status) return platform::end_standard_output(*args.status);
  return platform::end_standard_output(run(args.operand));
}

using platform::console_write;

namespace {

// The destination: `given` when the command line gave it, else the answer to the question. Not
// open when input ended before an answer, or when the answer cannot be opened.
platform::TextOutput open_destination(std::string_view welcome, std::string_view series_line,
                                      const std::optional<std::string>& given) {
  console_write(welcome);
  console_write("A part of the WWIV sysop suite, written by its authors.\n");
  console_write("This program is for use with WWIV 4.xx\n");
  console_write("Questions and reports of trouble go to the suite's authors,\n");
  console_write("through the suite's project pages.\n");
  console_write(series_line);
  console_write("\n");
  std::string answer;
  if (given) {
    answer = *given;
  } else {
    console_write("Please enter the name of the file\n");
    console_write("you wish to send this report to. Hit Return for printer.\n");
    console_write("?");
    if (!platform::read_line(answer)) {
      platform::warn_input_ended("the report's destination was given");
      // This default output is not open and has no failure, so the caller may test is_open() but
      // must not dereference failure().
      return {};
    }
  }
  // Both a bare Return and an empty operand arrive here as an empty answer.
  if (answer.empty()) answer = "prn";
  platform::TextOutput printer = platform::open_text_output(answer);
  if (!printer.is_open()) {
    console_write("Cannot access printer\n");
    platform::warn(*printer.failure());
  }
  return printer;
}

}  // namespace

int print_report(std::string_view welcome, std::string_view series_line, std::string_view report,
                 const std::optional<std::string>& destination) {
  platform::TextOutput printer = open_destination(welcome, series_line, destination);
  // The reason has already been told by open_destination(), so nothing more is printed.
  if (!printer.is_open()) return 1;
  printer.put(report);
  printer.put("\f");
  // put() reports no errors, so this result is the only sign that the whole report was written.
  if (printer.close()) return 0;
  platform::warn(*printer.failure());
  return 255;
}

void report_not_found(const platform::Failure& failed, std::string_view after) {
  console_write(platform::shown_name(failed.file) + " NOT FOUND.\n");
  console_write(after);
  platform::warn(failed);
}

void note_records_left_out(const hostdata::Table& table, size_t capacity, std::string_view path,
                           std::string_view records) {
  // With a capacity of 64, a file of 70 records gives "holds 70 message bases; only the first 64
  // are shown"; exactly 64 gives no note.
  if (table.records_in_file <= capacity) return;
  platform::warn(platform::describe_path(path),
                 platform::format("holds %zu %.*s; only the first %zu are shown",
                                  table.records_in_file, static_cast<int>(records.size()),
                                  records.data(), capacity));
}

}  // namespace reports
