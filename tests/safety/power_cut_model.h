// A model of what a power cut leaves of a tree, for the safety tests. It follows every file
// operation through the platform's observer seam and keeps, beside the tree as the programs see it,
// the tree as the disk holds it:
//
//   a file's data       as of its last fsync (its content read from the real file at that moment);
//                       a file the run created has none before its first
//   a directory's names as of that directory's last sync: names created, renamed or removed
//                       since may be either way at the cut, each change on its own
//   a syncfs            (a directory sync done as a sync of the whole file system) makes every file
//                       and directory of the tree as the disk holds it, but only on a file system
//                       that flushes file data on syncfs (ext4, XFS, Btrfs); on one that does not
//                       (FUSE-like) it makes nothing so
//   a failed sync       throws away the data it was to flush, as Linux does after a writeback
//                       error: the pages stay as written for the programs to read but are marked
//                       clean, so no later sync (which then succeeds) writes them; only a 4096-byte
//                       page written again since reaches the disk, at the next sync. A failed
//                       fsync of a file drops that file's unsynced data; a failed syncfs, where it
//                       flushes file data, every file's. A sync taken to have failed by the
//                       operation hook (as the fault sweep fails one) counts as failed. A file
//                       emptied by a truncating open starts afresh.
//
// At a cut the tree is rebuilt from what the disk holds, in one of several ways (Variant): the
// names all as they were at their directory's last sync, all as the programs left them, or a
// seeded mix; and each file's data written since its last sync lost, or torn at a 512-byte
// boundary (the written data up to it, what was synced beyond it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/fixture/board.h"

namespace powercut {

using fixture::Bytes;

// A tree as files and directories (paths relative to its root).
struct Image {
  std::vector<std::string> directories;
  std::map<std::string, Bytes> files;
  bool operator==(const Image&) const = default;
};

// The tree as it is on the file system now.
Image image_of(const fixture::TempTree& tree);
// Writes an image into an empty tree.
void restore(const fixture::TempTree& tree, const Image& image);
// A fingerprint of an image, to run each distinct one once.
uint64_t fingerprint(const Image& image);

enum class Syncfs {
  honoured,  // ext4, XFS, Btrfs: a syncfs flushes the data of every file
  ignored,   // FUSE-like: only a file's own fsync and a directory's own fsync count
};

enum class Names { all_old, all_new, mixed };
enum class Data { lost, torn, mixed };
struct Variant {
  Names names = Names::all_old;
  Data data = Data::lost;
  uint32_t seed = 0;
  std::string describe() const;
};
// The ways every cut point is tried: names all old and all new, each with the unsynced data lost
// and torn, and two seeded mixes.
std::vector<Variant> standard_variants(uint32_t seed);

class Model {
 public:
  // Follows the tree from now on: everything in it counts as on the disk.
  Model(const fixture::TempTree& tree, Syncfs syncfs);
  void observe(const platform::FileEvent& event);
  // The tree as the programs see it now, as the model follows it.
  Image current() const;
  // The tree a power cut now would leave.
  Image after_cut(const Variant& variant) const;
  // How many name changes and files with unsynced data a cut now may lose.
  size_t unsynced_names() const;
  size_t unsynced_files() const;

 private:
  struct Change {
    std::vector<std::pair<std::string, int>> after;  // names and the node each names after it
  };
  struct Node {
    bool directory = false;
    Bytes durable, latest;  // a file's data: on the disk, and as written
    // After a failed sync: the data as written then, whose pages no later sync writes unless they
    // are written again.
    std::optional<Bytes> dropped;
    std::map<std::string, int> entries, durable_entries;
    std::vector<Change> pending;  // a directory's changes since its last sync
  };
  std::optional<std::pair<int, std::string>> parent_and_name(std::string_view host) const;
  int lookup(std::string_view host) const;
  void change(int dir, Change c);
  void flush_everything();
  // What a sync of the file would put on the disk: its data as written, but for pages a failed
  // sync dropped and nothing wrote since, which keep what the disk holds.
  Bytes writable(const Node& n) const;
  void drop_unsynced(Node& n);
  void build_current(int dir, const std::string& prefix, Image& out) const;
  void build(int dir, const std::string& prefix, const Variant& variant, std::mt19937& rng,
             Image& out) const;

  std::filesystem::path root_;
  Syncfs syncfs_;
  std::vector<Node> nodes_;  // node 0: the root
  std::map<int, int> open_;  // descriptor -> node
};

// While it lives: the model is told every file operation, and `before` is called just before each
// operation, with its number (1, 2, ...), where a kill or a power cut may come (inside a batch of
// operations done at once, platform/file_batch.h, that is before the whole batch: they are all
// asked before any is made, and told once all are done). With `fail` set, the fail.second'th
// operation of kind fail.first fails (EIO, nothing done), as the fault sweep fails it.
class Following {
 public:
  Following(Model& model, std::function<void(int)> before,
            std::optional<std::pair<platform::FileOp, int>> fail = std::nullopt);
  ~Following();
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;
  int operations() const;
  // The number of the operation that was failed; 0 until then.
  int failed_at() const;
  // The operations of a kind asked while the one before them was not yet told: in a run with no
  // fault, those of a batch after its first.
  int asked_in_batches(platform::FileOp op) const;
};

}  // namespace powercut
