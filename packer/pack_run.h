// The packer run: every message base of SUBS.DAT in file order, on the status screen, from the
// BBS's main directory (the current directory); and what the run holds for all of its bases.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hostdata/hostdata.h"
#include "packer/base_files.h"
#include "packer/message_index.h"
#include "packer/message_store.h"
#include "packer/name_clash.h"
#include "packer/pack_totals.h"
#include "packer/shared_bodies.h"

namespace packer {

// What the run holds for all bases.
struct PackRun {
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  std::unique_ptr<MessageIndex> index;
  MessageStore store;
  PackTotals totals;
  SharedBodies shared;                             // the board's type 0 body files
  std::vector<std::optional<NameClash>> clashes;   // per base, files it shares with others
  // A finished base's journal was deleted and the data directory not synced since (rule 4).
  bool journal_removal_unsynced = false;
};

// The names of a base's files on this board.
BaseFiles base_files(const PackRun& run, std::string_view stem);

// Packs the whole board. Returns the exit status: 0 at the normal end, 4 when it ended normally but
// left a base or a message as it was, or a file it created without the board's owner
// (run_notes.h), 1 at an error stop (another run holding the board among them), 128 + N when it
// stopped cleanly on signal N (platform/stop_signals.h; the program's main installs the handlers).
int run_packer();

}  // namespace packer
