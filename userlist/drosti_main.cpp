// drosti: the user list printout (not yet built).
#include "platform/program.h"

int main(int argc, char** argv) {
  platform::handle_arguments(argc, argv, "drosti", "drosti: prints a sheet for every user.\n");
  return 1;
}
