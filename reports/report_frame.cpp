// The report frame: banner, destination dialogue, output stream and the form feed at its end.
#include "reports/report_frame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/dos_path.h"

namespace reports {

platform::TextOutput printer;

void open_destination(std::string_view welcome, std::string_view series_line) {
  std::fwrite(welcome.data(), 1, welcome.size(), stdout);
  std::fputs("A part of the WWIV sysop suite, written by its authors.\n", stdout);
  std::fputs("This program is for use with WWIV 4.xx\n", stdout);
  std::fputs("Questions and reports of trouble go to the suite's authors,\n", stdout);
  std::fputs("through the suite's project pages.\n", stdout);
  std::fwrite(series_line.data(), 1, series_line.size(), stdout);
  std::fputs("\n", stdout);
  std::fputs("Please enter the name of the file\n", stdout);
  std::fputs("you wish to send this report to. Hit Return for printer.\n", stdout);
  std::fputs("?", stdout);
  std::string answer;
  if (!platform::read_line(answer)) std::exit(1);
  if (answer.empty()) answer = "prn";
  if (!platform::open_text_output(printer, answer)) {
    std::fputs("Cannot access printer\n", stdout);
    std::exit(1);
  }
}

void put(std::string_view text) { platform::put_text(printer, text); }

int close_destination() {
  put("\f");
  return platform::close_text_output(printer) == 0 ? 0 : 255;
}

void report_not_found(std::string_view name) {
  std::printf("%.*s NOT FOUND.\n", static_cast<int>(name.size()), name.data());
  std::string hint = platform::drive_hint(name);
  if (!hint.empty()) {
    std::fflush(stdout);
    std::fputs(hint.c_str(), stderr);
  }
}

}  // namespace reports
