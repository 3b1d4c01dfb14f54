// What a packer run holds for all of its bases, and the names of a base's files on its board:
// the context that the group's protocol and the base's pack (pack_group.h, pack_base.h), the
// recovery of cut-off packs (journal/pack_recovery.h) and the run itself (pack_run.h) share, below
// all three.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hostdata/hostdata.h"
#include "packer/store/base_files.h"
#include "packer/store/message_index.h"
#include "packer/store/body_writer.h"
#include "packer/store/message_store.h"
#include "packer/name_clash.h"
#include "packer/pack_totals.h"
#include "packer/shared_bodies.h"

namespace packer {

// What the run holds for all bases.
struct BaseWork;  // pack_base.h

struct PackRun {
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  std::unique_ptr<MessageIndex> index;
  MessageStore store;
  // The new body files, written on a thread of their own (store/body_writer.h).
  std::unique_ptr<BodyWriter> bodies = std::make_unique<BodyWriter>();
  std::vector<BaseWork*> writing;  // the bases whose body files it has not given back yet
  PackTotals totals;
  // The board's type 0 body files, read when first asked for (board_bodies below).
  mutable SharedBodies shared;
  mutable bool shared_read = false;
  std::vector<std::optional<NameClash>> clashes;   // per base, files it shares with others
  // A finished base's journal was deleted and the data directory not synced since (rule 4).
  bool journal_removal_unsynced = false;
  // A dry run: every base planned and built as a pack would, nothing written (the store writes
  // nothing, no journal, no index; MessageStore::write_nothing).
  bool dry_run = false;
};

// The names of a base's files on this board.
BaseFiles base_files(const PackRun& run, std::string_view stem);

// The board's type 0 body files (shared_bodies.h), read at the first call.
const SharedBodies& board_bodies(const PackRun& run);

}  // namespace packer
