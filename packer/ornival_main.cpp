// ornival: the message base packer (not yet built).
#include "platform/program.h"

int main(int argc, char** argv) {
  platform::handle_arguments(argc, argv, "ornival", "ornival: packs the message bases.\n");
  return 1;
}
