// drosti's dialogue: asks for the user list and where the printout goes, then prints it.
#pragma once

#include <string>

namespace userlist {

// The user list's path and the output's name, as the operator answered.
extern std::string userfile;
extern std::string fileout;

// Runs the dialogue and the printout; returns the exit status: 0 after the printout (255 when
// its output could not be closed) or after Quit, 1 when input ended before an answer.
int drosti_main();

}  // namespace userlist
