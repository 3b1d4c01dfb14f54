// drosti: the user list printout.
#include "platform/console.h"
#include "platform/program.h"
#include "userlist/drosti.h"

namespace {

const platform::ProgramUsage kUsage = {
    .name = "drosti",
    .what = "drosti: prints a statistics sheet for every user in the BBS's user\n"
            "list USER.LST, to a file or the printer. It asks for the list's path\n"
            "(DATA\\USER.LST when none is given) and changes no file but its output.\n",
    .printing = platform::Printing::yes,
};

}  // namespace

int main(int argc, char** argv) {
  const platform::Arguments args = platform::handle_arguments(argc, argv, kUsage);
  // A status set here means the arguments have already settled the run, so the dialogue never
  // starts and no user list is opened.
  if (args.status) return platform::end_standard_output(*args.status);
  // Both ways out pass their status through this call, so the 0, 1, 3 or 255 from the dialogue
  // becomes the exit status only as this call returns it.
  return platform::end_standard_output(userlist::drosti_main());
}
