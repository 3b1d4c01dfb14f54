// drosti: the user list printout.
#include "platform/program.h"
#include "userlist/drosti.h"

int main(int argc, char** argv) {
  if (auto status = platform::handle_arguments(
          argc, argv, "drosti",
          "drosti: prints a statistics sheet for every user in the BBS's user\n"
          "list USER.LST, to a file or the printer. It asks for the list's path\n"
          "(DATA\\USER.LST when none is given) and changes no file but its output.\n",
          platform::Printing::yes))
    return *status;
  return userlist::drosti_main();
}
