// The frame that the two configuration reports share: the banner, the question where the report
// goes, the output stream `printer`, and the closing form feed.
#pragma once

#include <string_view>

#include "platform/text_output.h"

namespace reports {

// The report's output while it is written.
extern platform::TextOutput printer;

// Prints the banner (starting with `welcome`), asks for the destination and opens it as `printer`.
// An empty answer is the printer. Ends the program when input ends first (status 1) or when the
// destination cannot be opened ("Cannot access printer", status 1).
void open_destination(std::string_view welcome, std::string_view series_line);

// Writes a line of report text to `printer`.
void put(std::string_view text);

// Ends the report with a form feed and closes `printer`: the program's exit status, 0, or 255
// when the close failed.
int close_destination();

// Prints "<name> NOT FOUND." for a host file that could not be opened, with a hint on standard
// error when the name needs a drive mapping. The caller then ends with status 1.
void report_not_found(std::string_view name);

}  // namespace reports
