// drosti's dialogue: the greeting, the user list's path, the menu of destinations.
#include "userlist/drosti.h"

#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "userlist/print_recs.h"

namespace userlist {

namespace {

enum class Choice { printer, file, quit, end_of_input };

void greet() {
  platform::console_write("\n\nUser Stats printout for WWIV 4.xx\n");
  platform::console_write("A part of the WWIV sysop suite, written by its authors.\n\n");
  platform::console_write("If you have modified your VARDEC.H file, you need\n");
  platform::console_write("to recompile this, or you will get bad data....\n\n");
  platform::console_write("Please enter the full name and path to your user list\n");
  platform::console_write("Such as......C:\\WWIV\\DATA\\USER.LST\n");
  platform::console_write("(defaults to DATA\\USER.LST)\n? ");
}

// Shows the menu until a valid key comes.
Choice ask_destination() {
  for (;;) {
    platform::console_write("\nWhere should the info sent:\n\n");
    platform::console_write("[P]rinter\n");
    platform::console_write("[F]ile\n");
    platform::console_write("[Q]uit\n\n");
    platform::console_write("Which: ");
    switch (platform::read_key()) {
      case -1: return Choice::end_of_input;
      case 'P': case 'p': return Choice::printer;
      case 'F': case 'f': return Choice::file;
      case 'Q': case 'q': return Choice::quit;
      default: break;
    }
  }
}

// Says that input ended before the answer awaited; the status to end with.
int input_ended(std::string_view awaited) {
  platform::warn_input_ended(awaited);
  return 1;
}

}  // namespace

int drosti_main() {
  greet();
  // The user list's path and the output's name, as the operator answers them: used whole, however
  // long.
  std::string list_name, output_name;
  if (!platform::read_line(list_name)) return input_ended("the user list's path was given");
  if (list_name.empty()) list_name = "DATA\\USER.LST";
  switch (ask_destination()) {
    case Choice::end_of_input: return input_ended("a choice was made at the menu");
    case Choice::quit: return 0;
    case Choice::printer: output_name = "prn"; break;
    case Choice::file:
      platform::console_write("\nWhat name would you like for this\n");
      platform::console_write("to be saved as? (ex. DROSTI.LOG): ");
      if (!platform::read_line(output_name)) return input_ended("the output file's name was given");
      break;
  }
  return print_recs(list_name, output_name);
}

}  // namespace userlist
