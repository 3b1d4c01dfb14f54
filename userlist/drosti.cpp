// drosti's dialogue: the greeting, the user list's path, the menu of destinations.
#include "userlist/drosti.h"

#include <cstdio>

#include "platform/console.h"
#include "userlist/print_recs.h"

namespace userlist {

std::string userfile;
std::string fileout;

namespace {

enum class Choice { printer, file, quit, end_of_input };

void greet() {
  std::fputs("\n\nUser Stats printout for WWIV 4.xx\n", stdout);
  std::fputs("A part of the WWIV sysop suite, written by its authors.\n\n", stdout);
  std::fputs("If you have modified your VARDEC.H file, you need\n", stdout);
  std::fputs("to recompile this, or you will get bad data....\n\n", stdout);
  std::fputs("Please enter the full name and path to your user list\n", stdout);
  std::fputs("Such as......C:\\WWIV\\DATA\\USER.LST\n", stdout);
  std::fputs("(defaults to DATA\\USER.LST)\n? ", stdout);
}

// Shows the menu until a valid key comes.
Choice ask_destination() {
  for (;;) {
    std::fputs("\nWhere should the info sent:\n\n", stdout);
    std::fputs("[P]rinter\n", stdout);
    std::fputs("[F]ile\n", stdout);
    std::fputs("[Q]uit\n\n", stdout);
    std::fputs("Which: ", stdout);
    switch (platform::read_key()) {
      case -1: return Choice::end_of_input;
      case 'P': case 'p': return Choice::printer;
      case 'F': case 'f': return Choice::file;
      case 'Q': case 'q': return Choice::quit;
      default: break;
    }
  }
}

}  // namespace

int drosti_main() {
  greet();
  // Answers are used whole, however long.
  if (!platform::read_line(userfile)) return 1;
  if (userfile.empty()) userfile = "DATA\\USER.LST";
  switch (ask_destination()) {
    case Choice::end_of_input: return 1;
    case Choice::quit: return 0;
    case Choice::printer: fileout = "prn"; break;
    case Choice::file:
      std::fputs("\nWhat name would you like for this\n", stdout);
      std::fputs("to be saved as? (ex. DROSTI.LOG): ", stdout);
      if (!platform::read_line(fileout)) return 1;
      break;
  }
  return print_recs(userfile, fileout);
}

}  // namespace userlist
