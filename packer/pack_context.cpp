// The names of a base's files on the run's board (pack_context.h).
#include "packer/pack_context.h"

namespace packer {

BaseFiles base_files(const PackRun& run, std::string_view stem) {
  return base_files(hostdata::data_directory(run.syscfg), run.store.message_directory(), stem);
}

const SharedBodies& board_bodies(const PackRun& run) {
  if (!run.shared_read) {
    run.shared = read_shared_bodies(run.syscfg, run.subboards);
    run.shared_read = true;
  }
  return run.shared;
}

}  // namespace packer
