// The names of a base's files on the run's board (pack_context.h).
#include "packer/pack_context.h"

namespace packer {

BaseFiles base_files(const PackRun& run, std::string_view stem) {
  return base_files(hostdata::data_directory(run.syscfg), run.store.message_directory(), stem);
}

}  // namespace packer
