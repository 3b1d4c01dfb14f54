// The power-cut model (power_cut_model.h): the tree as the disk holds it, followed through the
// file-operation observer, and the trees a cut may leave.
#include "tests/safety/power_cut_model.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace powercut {

namespace {

// Follows a tree as nodes that each hold what the process sees (latest, entries) and what the disk
// has (durable, durable_entries), and builds the trees a power cut may leave. Following installs a
// hook that counts operations and may fail one, and an observer that hands events to
// Model::observe. A successful sync carries current state over to the durable side, while name
// changes wait in pending for their directory's sync. after_cut then picks, by variant and seed,
// which pending names and unsynced bytes survive. The hook's state is global, so one Following can
// be active at a time.
constexpr size_t kSector = 512;
constexpr size_t kPage = 4096;  // what a failed sync marks clean, and a write dirties again

Bytes read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("power-cut model: cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a file holds after a cut in the middle of its unsynced writes: the sectors before `cut`
// as written, the rest as synced.
Bytes torn(const Bytes& durable, const Bytes& latest, size_t cut) {
  size_t from_latest = std::min(cut, latest.size());
  Bytes out(latest.begin(), latest.begin() + static_cast<long>(from_latest));
  // A longer synced file keeps its tail: with 2000 synced bytes, 600 new ones and a cut at 1024,
  // the result is the 600 new bytes followed by synced bytes 600 to 1999.
  if (durable.size() > from_latest)
    out.insert(out.end(), durable.begin() + static_cast<long>(from_latest), durable.end());
  return out;
}

Model* followed = nullptr;
std::function<void(int)> before_each;
std::optional<std::pair<platform::FileOp, int>> failing;
int operation_count = 0;
int failed_operation = 0;
int kind_counts[platform::kFileOpKinds] = {};
bool told_since_asked = true;  // the observer was told of an operation since the last was asked
int batched_counts[platform::kFileOpKinds] = {};

// Returns false for one operation at most: the one of the chosen kind whose count, from 1,
// matches. Its number among all operations is kept for failed_at.
bool follow_hook(platform::FileOp op) {
  ++operation_count;
  // The first of a batch is not counted, as it follows an operation already told: three removals
  // asked in a row before any is told add 2.
  if (!told_since_asked) ++batched_counts[static_cast<int>(op)];
  told_since_asked = false;
  // Runs before the model hears of this operation, so a cut taken in the callback shows the tree
  // without it.
  if (before_each) before_each(operation_count);
  int n = ++kind_counts[static_cast<int>(op)];
  if (!failing || failing->first != op || failing->second != n) return true;
  failed_operation = operation_count;
  return false;
}

void follow_observer(const platform::FileEvent& event) {
  told_since_asked = true;
  if (followed != nullptr) followed->observe(event);
}

}  // namespace

Image image_of(const fixture::TempTree& tree) {
  Image image;
  for (const auto& e : fs::recursive_directory_iterator(tree.root())) {
    std::string rel = fs::relative(e.path(), tree.root()).string();
    if (e.is_directory()) image.directories.push_back(rel);
    else if (e.is_regular_file()) image.files[rel] = read_whole(e.path());
  }
  // Directory iteration has no fixed order; sorting lets equal trees give equal images and
  // fingerprints.
  std::sort(image.directories.begin(), image.directories.end());
  return image;
}

// Adds to the tree and removes nothing itself, so an exact copy needs an empty tree. In sorted
// order a parent comes before its children.
void restore(const fixture::TempTree& tree, const Image& image) {
  for (const std::string& dir : image.directories) tree.mkdir(dir);
  for (const auto& [rel, bytes] : image.files) tree.write(rel, bytes);
}

// std::hash is only sure to agree with itself within one run of the program, so compare
// fingerprints made in the same process and do not store them.
uint64_t fingerprint(const Image& image) {
  // Every name and its bytes, each hashed whole, mixed in order with the lengths.
  uint64_t h = 0;
  auto add = [&](std::string_view part) {
    uint64_t v = std::hash<std::string_view>{}(part) ^ (part.size() * 0x9E3779B97F4A7C15ull);
    // The multiplication makes the order of the parts count, and the "d" and "f" tags set a
    // directory apart from a file of the same name.
    h = (h ^ v) * 0x100000001B3ull + 0x7F4A7C15ull;
  };
  for (const std::string& d : image.directories) {
    add("d");
    add(d);
  }
  for (const auto& [rel, bytes] : image.files) {
    add("f");
    add(rel);
    add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return h;
}

std::string Variant::describe() const {
  const char* n = names == Names::all_old ? "names as last synced"
                  : names == Names::all_new ? "names as left" : "names mixed";
  const char* d = data == Data::lost ? "unsynced data lost"
                  : data == Data::torn ? "unsynced data torn" : "unsynced data lost or torn";
  return std::string(n) + ", " + d + ", seed " + std::to_string(seed);
}

// Old and new names are each paired with lost and torn data, then names are mixed. A seed of 10
// gives the variants seeds 10 to 15, so no two share a random sequence.
std::vector<Variant> standard_variants(uint32_t seed) {
  return {{Names::all_old, Data::lost, seed},     {Names::all_old, Data::torn, seed + 1},
          {Names::all_new, Data::lost, seed + 2}, {Names::all_new, Data::torn, seed + 3},
          {Names::mixed, Data::mixed, seed + 4},  {Names::mixed, Data::lost, seed + 5}};
}

// Everything found now counts as synced, so build the model before the operations it is to follow.
// The root is made canonical because later paths are compared with it as text.
Model::Model(const fixture::TempTree& tree, Syncfs syncfs)
    : root_(fs::canonical(tree.root())), syncfs_(syncfs) {
  // The root is node 0. Nodes are referred to by index, which stays valid when nodes_ grows and
  // moves its elements; a reference held across a push_back would not.
  nodes_.push_back(Node{.directory = true});
  // Every directory and file below the root, as it is: all of it on the disk.
  std::vector<std::pair<fs::path, int>> dirs = {{root_, 0}};
  while (!dirs.empty()) {
    auto [path, id] = dirs.back();
    dirs.pop_back();
    for (const auto& e : fs::directory_iterator(path)) {
      Node n;
      n.directory = e.is_directory();
      if (!n.directory) n.durable = n.latest = read_whole(e.path());
      int child = static_cast<int>(nodes_.size());
      nodes_.push_back(std::move(n));
      nodes_[id].entries[e.path().filename().string()] = child;
      if (e.is_directory()) dirs.push_back({e.path(), child});
    }
    nodes_[id].durable_entries = nodes_[id].entries;
  }
}

// The directory holding a host path and the path's last name, when it lies in the tree.
std::optional<std::pair<int, std::string>> Model::parent_and_name(std::string_view host) const {
  fs::path p(host);
  if (p.is_relative()) p = fs::current_path() / p;
  p = p.lexically_normal();
  // A path with a trailing slash has an empty last name; its parent path is the same directory
  // without the slash.
  if (!p.has_filename()) p = p.parent_path();
  // Worked out on the text alone, since the event comes after the operation and a removed or
  // renamed path no longer exists on the host.
  fs::path rel = p.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  int dir = 0;
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(part.string());
  if (parts.size() == 1 && parts[0] == ".") return std::nullopt;  // the root itself
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // Walks the current names, not the durable ones, because the process's paths refer to what it
    // sees now.
    auto it = nodes_[dir].entries.find(parts[i]);
    if (it == nodes_[dir].entries.end() || !nodes_[it->second].directory) return std::nullopt;
    dir = it->second;
  }
  return std::make_pair(dir, parts.back());
}

// The node a host path names now: -1 when none; the root for the root.
int Model::lookup(std::string_view host) const {
  fs::path p(host);
  if (p.is_relative()) p = fs::current_path() / p;
  p = p.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  if (p == root_) return 0;
  auto at = parent_and_name(host);
  if (!at) return -1;
  auto it = nodes_[at->first].entries.find(at->second);
  return it == nodes_[at->first].entries.end() ? -1 : it->second;
}

// Applies the change to the current names at once and queues it for the disk. A node below 0 means
// that the name goes away. All names in one Change survive a cut together or not at all.
void Model::change(int dir, Change c) {
  for (const auto& [name, node] : c.after) {
    if (node < 0) nodes_[dir].entries.erase(name);
    else nodes_[dir].entries[name] = node;
  }
  nodes_[dir].pending.push_back(std::move(c));
}

// The bytes a successful sync would leave on the disk. After a failed sync, a page counts as
// rewritten when it differs from the dropped bytes or reaches past their end. With 10000 bytes
// dropped and byte 5000 changed since, the page 4096 to 8191 is taken from latest, while the pages
// at 0 and 8192 still hold what the disk had.
Bytes Model::writable(const Node& n) const {
  if (!n.dropped) return n.latest;
  const Bytes& dropped = *n.dropped;
  Bytes out = n.latest;
  for (size_t at = 0; at < out.size(); at += kPage) {
    const size_t end = std::min(at + kPage, out.size());
    const bool rewritten =
        end > dropped.size() || !std::equal(out.begin() + static_cast<long>(at),
                                            out.begin() + static_cast<long>(end),
                                            dropped.begin() + static_cast<long>(at));
    if (rewritten) continue;
    // Never written out: what the disk holds there (nothing past its end reads as zeros).
    for (size_t k = at; k < end; ++k) out[k] = k < n.durable.size() ? n.durable[k] : 0;
  }
  return out;
}

void Model::drop_unsynced(Node& n) {
  if (n.directory || writable(n) == n.durable) return;
  // Takes all of latest, so pages rewritten since an earlier failed sync are now clean as well.
  n.dropped = n.latest;
}

void Model::flush_everything() {
  for (Node& n : nodes_) {
    // dropped stays set here: a later sync that succeeds does not bring back pages that a failed
    // one threw away.
    n.durable = writable(n);
    n.durable_entries = n.entries;
    n.pending.clear();
  }
}

void Model::observe(const platform::FileEvent& e) {
  using platform::FileOp;
  switch (e.op) {
    case FileOp::open: {
      if (!e.ok) return;
      int node = lookup(e.path);
      bool creating = e.access == platform::Access::create_truncate ||
                      e.access == platform::Access::create_exclusive;
      // A file that already exists keeps its node when truncated, so its durable bytes remain and
      // a cut before the next sync can bring them back.
      if (node < 0 && creating) {
        auto at = parent_and_name(e.path);
        if (!at) return;  // outside the tree
        node = static_cast<int>(nodes_.size());
        nodes_.push_back(Node{});
        // The new name waits for its directory's sync; syncing the file itself makes its bytes
        // durable but not its name.
        change(at->first, {{{at->second, node}}});
      }
      if (node < 0) return;
      if (e.access == platform::Access::create_truncate) {
        nodes_[node].latest.clear();
        nodes_[node].dropped.reset();
      }
      open_[e.descriptor] = node;
      return;
    }
    // Found by descriptor, so writes still reach the right node after the file is renamed or
    // removed. The descriptor must still be open when the event is told.
    case FileOp::write: {
      auto it = open_.find(e.descriptor);
      if (it == open_.end()) return;
      // What the file holds now, through the descriptor: the write may have done part of its work.
      nodes_[it->second].latest = read_whole("/proc/self/fd/" + std::to_string(e.descriptor));
      return;
    }
    case FileOp::sync: {
      if (!e.ok) {
        // The data it was to flush is thrown away: its pages are clean now (power_cut_model.h).
        if (e.descriptor >= 0) {
          auto it = open_.find(e.descriptor);
          if (it != open_.end()) drop_unsynced(nodes_[it->second]);
        } else if (e.whole_file_system && syncfs_ == Syncfs::honoured) {
          for (Node& n : nodes_) drop_unsynced(n);
        }
        return;
      }
      if (e.descriptor >= 0) {
        auto it = open_.find(e.descriptor);
        if (it != open_.end()) nodes_[it->second].durable = writable(nodes_[it->second]);
        return;
      }
      if (e.whole_file_system) {
        // Where syncfs is not honoured, a sync reported as successful leaves the durable state
        // untouched.
        if (syncfs_ == Syncfs::honoured) flush_everything();
        return;
      }
      // What remains is a directory synced by path. It settles the names directly in that
      // directory, not the data of its files or the names in its subdirectories.
      int dir = lookup(e.path);
      if (dir < 0 || !nodes_[dir].directory) return;
      nodes_[dir].durable_entries = nodes_[dir].entries;
      nodes_[dir].pending.clear();
      return;
    }
    case FileOp::close: open_.erase(e.descriptor); return;
    case FileOp::rename: {
      if (!e.ok) return;
      auto from = parent_and_name(e.path);
      auto to = parent_and_name(e.to);
      // Must come before change, which takes the old name out of the current entries.
      int node = lookup(e.path);
      if (!from || !to || node < 0) return;
      if (from->first == to->first) {
        // One Change holds both names, so a cut leaves either the old name or the new one.
        change(from->first, {{{from->second, -1}, {to->second, node}}});
      } else {
        // Each directory has its own queue and sync, so a cut between them may leave the file
        // under both names or under neither.
        change(from->first, {{{from->second, -1}}});
        change(to->first, {{{to->second, node}}});
      }
      return;
    }
    case FileOp::link: {
      if (!e.ok) return;
      auto to = parent_and_name(e.to);
      int node = lookup(e.path);
      // Both names share one node, so a write or sync through either applies to both.
      if (to && node >= 0) change(to->first, {{{to->second, node}}});
      return;
    }
    case FileOp::remove: {
      if (!e.ok) return;
      auto at = parent_and_name(e.path);
      // The node itself stays: an open descriptor or a durable name may still refer to it, and a
      // cut before the directory's sync brings the file back.
      if (at) change(at->first, {{{at->second, -1}}});
      return;
    }
    case FileOp::make_directory: {
      if (!e.ok) return;
      auto at = parent_and_name(e.path);
      if (!at) return;
      int node = static_cast<int>(nodes_.size());
      // The new directory starts with no durable names, so a file in it survives for sure only
      // once both this directory and its parent are synced.
      nodes_.push_back(Node{.directory = true});
      change(at->first, {{{at->second, node}}});
      return;
    }
    case FileOp::read: return;
  }
}

void Model::build(int dir, const std::string& prefix, const Variant& variant, std::mt19937& rng,
                  Image& out) const {
  const Node& d = nodes_[dir];
  std::map<std::string, int> names = d.durable_entries;
  // Replayed in the order made. With mixed names each change is drawn separately, so a later one
  // may survive an earlier one that was lost; it still finds its file, since it holds the node and
  // not the old name.
  for (const Change& c : d.pending) {
    bool applied = variant.names == Names::all_new ||
                   (variant.names == Names::mixed && rng() % 2 == 0);
    if (!applied) continue;
    for (const auto& [name, node] : c.after) {
      if (node < 0) names.erase(name);
      else names[name] = node;
    }
  }
  for (const auto& [name, id] : names) {
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    const Node& n = nodes_[id];
    if (n.directory) {
      out.directories.push_back(rel);
      build(id, rel, variant, rng, out);
      continue;
    }
    // Pages a failed sync dropped never reach the disk, torn or not.
    const Bytes latest = writable(n);
    if (n.durable == latest) {
      out.files[rel] = n.durable;
      continue;
    }
    bool tear = variant.data == Data::torn || (variant.data == Data::mixed && rng() % 2 == 0);
    if (!tear) {
      out.files[rel] = n.durable;
      continue;
    }
    size_t sectors = (latest.size() + kSector - 1) / kSector;
    // The cut falls after at least one sector. With 1300 bytes there are 3 sectors, so it is 512,
    // 1024 or 1536, the last taking all the new bytes. For an emptied file it is 512, and torn
    // then returns the synced bytes whole.
    size_t cut = kSector * (1 + (sectors == 0 ? 0 : rng() % sectors));
    out.files[rel] = torn(n.durable, latest, cut);
  }
}

void Model::build_current(int dir, const std::string& prefix, Image& out) const {
  for (const auto& [name, id] : nodes_[dir].entries) {
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (nodes_[id].directory) {
      out.directories.push_back(rel);
      build_current(id, rel, out);
    } else {
      // Uses latest and not writable: pages dropped by a failed sync still read as written until
      // the power goes.
      out.files[rel] = nodes_[id].latest;
    }
  }
}

Image Model::current() const {
  Image out;
  build_current(0, "", out);
  std::sort(out.directories.begin(), out.directories.end());
  return out;
}

// Changes nothing in the model, so many variants can be taken at the same moment, and the same
// variant gives the same tree again.
Image Model::after_cut(const Variant& variant) const {
  Image out;
  std::mt19937 rng(variant.seed);
  build(0, "", variant, rng, out);
  std::sort(out.directories.begin(), out.directories.end());
  return out;
}

// Counts changes, not names: a rename within one directory is 1, and one across directories is 2.
size_t Model::unsynced_names() const {
  size_t n = 0;
  for (const Node& d : nodes_) n += d.pending.size();
  return n;
}

size_t Model::unsynced_files() const {
  size_t n = 0;
  for (const Node& f : nodes_)
    if (!f.directory && f.durable != writable(f)) ++n;
  return n;
}

// Keeps a pointer to the model, which must outlive this object. Counters are cleared before the
// hooks go in, so the first operation is number 1 and does not count as batched.
Following::Following(Model& model, std::function<void(int)> before,
                     std::optional<std::pair<platform::FileOp, int>> fail) {
  followed = &model;
  before_each = std::move(before);
  failing = fail;
  operation_count = 0;
  failed_operation = 0;
  std::fill(std::begin(kind_counts), std::end(kind_counts), 0);
  told_since_asked = true;
  std::fill(std::begin(batched_counts), std::end(batched_counts), 0);
  platform::set_file_observer(follow_observer);
  platform::set_file_op_hook(follow_hook);
}

Following::~Following() {
  // The hooks come out first, so no operation reaches them while the state they use is being
  // cleared.
  platform::set_file_op_hook(nullptr);
  platform::set_file_observer(nullptr);
  followed = nullptr;
  before_each = nullptr;
  failing.reset();
}

int Following::operations() const { return operation_count; }

int Following::failed_at() const { return failed_operation; }

int Following::asked_in_batches(platform::FileOp op) const {
  return batched_counts[static_cast<int>(op)];
}

}  // namespace powercut
