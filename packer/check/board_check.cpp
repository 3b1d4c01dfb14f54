// Checking a board's bases and its message directory without changing them (see board_check.h):
// what each look reads and the words of each problem.
#include "packer/check/board_check.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <map>

#include "packer/store/base_files.h"
#include "packer/journal/journal_check.h"
#include "packer/store/message_store.h"
#include "packer/journal/pack_journal.h"
#include "packer/run_notes.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/endian.h"
#include "platform/file_stamp.h"
#include "platform/format.h"

namespace packer {

namespace {

using Problems = std::vector<std::string>;

constexpr size_t kReadBlocks = 64;    // blocks read at once

// What a pack does with each problem, the end of its line.
constexpr std::string_view kPackSkips = " (a pack skips this base)";
constexpr std::string_view kPackStops = " (a pack stops at this base)";
constexpr std::string_view kPackFrees = " (a pack frees them)";
constexpr std::string_view kPackLeaves = " (a pack leaves it where it is)";
constexpr std::string_view kPackLeavesAll = " (a pack leaves them as they are)";
constexpr std::string_view kPackStoresEmpty = " (a pack stores it empty)";
constexpr std::string_view kPackCopies = " (a pack gives this message a copy of its own)";
constexpr std::string_view kPackRebuilds = " (a pack rebuilds it)";
constexpr std::string_view kPackDeletes = " (a pack deletes it)";
constexpr std::string_view kRemoveByHand = " (remove it by hand: no pack does)";
constexpr std::string_view kSeeToIt = " (see to it by hand: no pack does)";

std::string pack_keeps(size_t bytes) {
  return platform::format(" (a pack keeps %zu bytes of it)", bytes);
}

// What a pack does with a base's messages: its storage type (one above 2: the base is skipped).
struct PackOfBase {
  uint16_t target = 0;
  int max_msgs = 0;     // read unsigned, as the pack reads it
  bool works = false;   // the pack trims or moves a message, or rebuilds the data file
  bool skipped() const { return target > 2; }
  // A body of storage type `type` is read and stored again by a pack (it moves, or its data file
  // is rebuilt); else it stays where it is, unread.
  bool moves(uint8_t type) const { return type != target || target == 2; }
  // The end of a message problem's line: what a pack does when its body moves, when it stays.
  std::string_view about(uint8_t type, std::string_view moving, std::string_view staying) const {
    if (skipped()) return kPackSkips;
    return moves(type) ? moving : staying;
  }
  // The end of the line of a data file whose table or blocks in use cannot be read: a pack reads
  // them before it plans the base (what the base holds is summed for its journal), and stops
  // there; a base of an unknown storage type is skipped before.
  std::string_view about_unread_blocks() const { return skipped() ? kPackSkips : kPackStops; }
};

std::string message_problem(int m, std::string_view what) {
  return platform::format("Message %d: ", m) + std::string(what);
}

bool holds(const std::vector<uint32_t>& sorted, uint32_t n) {
  return std::binary_search(sorted.begin(), sorted.end(), n);
}

// Journals: false when a live one's pack had begun, and the base is not looked at further.

// What the next run does with a journal whose plan is there (judge_journal), and why: the end
// of its line.
std::string journal_outcome(const JournalVerdict& verdict) {
  switch (verdict.action) {
    case JournalAction::finish: return " (a pack finishes it)";
    case JournalAction::undo: return " (a pack undoes it)";
    case JournalAction::set_aside:
      return "; it does not match the base's files (" + verdict.why +
             ") (a pack sets it aside and stops)";
    default: break;
  }
  std::string why = "; it " + verdict.why;
  if (verdict.cause) why += ": " + platform::failure_text(*verdict.cause);
  return why + " (a pack stops at it)";
}

// What a live journal's pack may have created in the message directory, or is to delete there:
// its journal's, and not told again.
void note_journal_files(BoardCheck& check, const Journal& journal) {
  if (journal.plan.temp_counter != 0) check.journal_temp_files.push_back(journal.plan.temp_counter);
  for (const BodyFile& body : journal.plan.new_bodies)
    if (body.type == 0) check.journal_type0_files.push_back(body.stored_as);
  if (journal.state != JournalState::committed) return;
  for (const MessageRef& ref : journal.commit.doomed)
    if (ref_type(ref) == 0) check.journal_type0_files.push_back(ref_stored_as(ref));
}

bool check_journals(BoardCheck& check, const BaseFiles& files, Problems& problems) {
  for (int n = 1; n <= kMaxAside; ++n) {
    std::string aside = journal_aside_path(files.data_directory, files.stem, n);
    if (platform::file_exists(aside))
      problems.push_back("journal set aside by an earlier run: " + platform::describe_path(aside) +
                         std::string(kRemoveByHand));
  }
  for (int n = 1; n <= kMaxAside; ++n) {
    std::string aside = data_file_aside_path(files.message_directory, files.stem, n);
    if (platform::file_exists(aside))
      problems.push_back("damaged data file kept by an earlier pack: " +
                         platform::describe_path(aside) + std::string(kRemoveByHand));
  }
  const JournalVerdict verdict = judge_journal(files);
  if (verdict.action == JournalAction::none) return true;
  const std::string what = "journal of a pack that was cut off: ";
  const std::string named = platform::describe_path(files.journal);
  if (verdict.action == JournalAction::remove) {
    // Cut off while its plan was written, before anything else: the base is as it was.
    problems.push_back(what + named + " (a pack removes it)");
    return true;
  }
  if (!verdict.read) {
    problems.push_back(what + platform::failure_text(*verdict.cause) + " (a pack stops at it)");
    return false;
  }
  note_journal_files(check, verdict.journal);
  problems.push_back(what + named + journal_outcome(verdict));
  return false;
}

// The index, read as a pack reads it; false when its messages cannot be looked at.

std::string index_damage(const MessageIndex& index, int64_t size) {
  const int64_t n = std::clamp<int64_t>(size, 0, static_cast<int64_t>(kIndexBlockBytes));
  const long long bytes = static_cast<long long>(n);
  int count = 0;
  switch (index_fit(std::span<const uint8_t>(index.block.data(), static_cast<size_t>(n)), count)) {
    case IndexFit::too_short:
      return platform::format("is %lld bytes, too short to hold its count", bytes);
    case IndexFit::negative: return platform::format("counts %d messages", count);
    case IndexFit::too_many:
      return platform::format("counts %d messages, more than %d", count, kMaxMessages);
    case IndexFit::records_short:
    case IndexFit::ok: break;
  }
  const int whole = static_cast<int>(static_cast<size_t>(n) / kPostSize);
  if (whole == 0) return platform::format("is %lld bytes, shorter than its header record", bytes);
  return platform::format("counts %d messages, its %lld bytes hold %d", count, bytes, whole - 1);
}

bool check_index(BoardCheck& check, const BaseFiles& files, const PackOfBase& pack,
                 Problems& problems) {
  // A base of an unknown storage type is skipped for it before its index is opened.
  const std::string_view stops = pack.skipped() ? kPackSkips : kPackStops;
  platform::Failure unopened;
  IndexLoad loaded = load_index(check.index, files.index, platform::Access::read_only, &unopened);
  if (loaded == IndexLoad::missing) {
    const int err = unopened.error;
    problems.push_back((platform::open_found_no_file(files.index, err)
                            ? "index missing: " + platform::describe_path(files.index)
                            : "index unreadable: " + file_reason(files.index, err)) +
                       std::string(stops));
    return false;
  }
  if (loaded == IndexLoad::damaged) {
    problems.push_back("damaged index: " + platform::describe_path(files.index) + " " +
                       index_damage(check.index, platform::file_stamp(files.index).size) +
                       std::string(kPackSkips));
    return false;
  }
  return true;
}

// The data file, as its messages' chains reach it.

// A section's table as read, and the message (1..254) whose chain reaches each of its blocks
// first (0: none).
struct SectionLook {
  BlockTable table{};
  std::array<uint8_t, kTableEntries> reached_by{};
};

struct DataFileLook {
  PackOfBase pack;
  std::string path;
  platform::File file;  // not open: no data file to look at
  int64_t length = 0;
  std::map<uint32_t, SectionLook> sections;  // those a chain has reached
  std::vector<uint8_t> buffer;               // for reading blocks
  bool unreadable = false;                   // a table could not be read: chains are not looked at
};

// Reads a section's table: entries the file does not hold are free. False when it cannot be read.
bool read_table(DataFileLook& data, uint32_t section, BlockTable& table) {
  bool short_table = false;  // told once for the file, by open_data_file
  return read_block_table(data.file, section, table, short_table);
}

SectionLook* section_look(DataFileLook& data, uint32_t section, Problems& problems) {
  auto known = data.sections.find(section);
  if (known != data.sections.end()) return &known->second;
  SectionLook& look = data.sections[section];
  if (!read_table(data, section, look.table)) {
    problems.push_back("data file unreadable: " +
                       file_reason(data.path, data.file.failure().error) +
                       std::string(data.pack.about_unread_blocks()));
    data.unreadable = true;
    return nullptr;
  }
  return &look;
}

// The data file opened, and what is wrong with it: missing while a message is stored in blocks,
// there but unreadable, ending inside a table.
void open_data_file(DataFileLook& data, bool needed, Problems& problems) {
  data.file = platform::open_file(data.path, platform::Access::read_only);
  if (!data.file.is_open()) {
    const int err = data.file.failure().error;
    if (needed && platform::open_found_no_file(data.path, err))
      problems.push_back("data file missing: " + platform::describe_path(data.path) +
                         std::string(data.pack.skipped() ? kPackSkips : kPackStops));
    else if (needed || platform::file_exists(data.path)) {
      // A regular data file of a base stored in files goes at its pack: that pack sums it first.
      const bool goes = data.pack.target != 2 && platform::file_stamp(data.path).regular;
      problems.push_back("data file unreadable: " + file_reason(data.path, err) +
                         std::string(data.pack.skipped()                        ? kPackSkips
                                     : needed || data.pack.works || goes ? kPackStops
                                                                          : kSeeToIt));
    }
    return;
  }
  data.length = std::max<int64_t>(data.file.length(), 0);
  data.buffer.resize(kReadBlocks * kBlockSize);
  // Only the last section can end early: each before it holds the next one's start.
  const uint32_t last = data_file_sections(data.length) - 1;
  if (data.length - kSectionBytes * last < static_cast<int64_t>(kTableBytes))
    problems.push_back("data file table short: " + platform::describe_path(data.path) +
                       platform::format(" ends inside the table of section %u", last) +
                       std::string(data.pack.skipped()       ? kPackSkips
                                   : data.pack.target == 2 ? kPackRebuilds
                                                           : kPackDeletes));
}

// The blocks of a chain, in order, read as the pack reads them: one read per run of consecutive
// blocks. `text`: the length of the text they hold (chain_text_length). `err`: why a read failed
// (0: the file ended inside the chain).
bool read_blocks(DataFileLook& data, uint32_t section, const std::vector<uint16_t>& blocks,
                 size_t& text, int& err) {
  text = 0;
  err = 0;
  for (size_t k = 0; k < blocks.size();) {
    size_t n = 1;
    while (k + n < blocks.size() && n < kReadBlocks && blocks[k + n] == blocks[k + n - 1] + 1) ++n;
    std::span<uint8_t> into(data.buffer.data(), n * kBlockSize);
    int64_t got = data.file.read_at(block_offset(section, blocks[k]), into);
    if (got != static_cast<int64_t>(into.size())) {
      if (got < 0) err = data.file.failure().error;
      return false;
    }
    k += n;
    if (k == blocks.size())  // the last block is the last of this read
      text = (k - 1) * kBlockSize + chain_text_length(into.subspan((n - 1) * kBlockSize));
  }
  return true;
}

// A chain followed as the pack follows it (follow_chain): its first fault, with what a pack
// keeps of it.
void check_chain(DataFileLook& data, int m, uint32_t stored_as, Problems& problems) {
  if (stored_as == kOldEmptyRef) return;  // a body of no blocks, as packs before stored it
  const BlockPlace place = block_place(stored_as);
  if (place.section >= data_file_sections(data.length)) {
    problems.push_back(message_problem(
        m, "outside the data file: " + platform::describe_path(data.path) +
               platform::format(" has no section %u", place.section) +
               std::string(data.pack.about(2, kPackLeaves, kPackLeaves))));
    return;
  }
  if (place.block == 0) return;  // a body of no blocks
  SectionLook* section = section_look(data, place.section, problems);
  if (section == nullptr) return;
  const Chain chain = follow_chain(section->table, place.section, place.block, data.length,
                                   &section->reached_by, m);
  size_t kept = 0;
  if (int err = 0; !read_blocks(data, place.section, chain.blocks, kept, err)) {
    problems.push_back(message_problem(m, "blocks unreadable: " + file_reason(data.path, err) +
                                              std::string(
                                                  data.pack.about_unread_blocks())));
    return;
  }
  if (chain.fault.kind != ChainFault::Kind::none)
    problems.push_back(message_problem(
        m, chain_fault_text(chain.fault) +
               (data.pack.skipped() ? std::string(kPackSkips) : pack_keeps(kept))));
}

// Blocks in use (a non-zero entry) that no message's chain reached, over every section.
void check_unreached(DataFileLook& data, Problems& problems) {
  size_t unreached = 0;
  const uint32_t sections = data_file_sections(data.length);
  for (uint32_t s = 0; s < sections; ++s) {
    auto known = data.sections.find(s);
    if (known == data.sections.end()) {
      // A table in a hole is all free: a data file whose length is set far out is looked at
      // where it holds something, not read through its hole.
      const int64_t next = data.file.next_data(section_start(s));
      if (next < 0) break;
      if (next >= section_start(s) + static_cast<int64_t>(kTableBytes)) {
        const auto holding = static_cast<uint32_t>(next / kSectionBytes);
        if (holding > s) s = holding - 1;
        continue;
      }
    }
    SectionLook unseen;
    if (known == data.sections.end() && !read_table(data, s, unseen.table)) {
      problems.push_back("data file unreadable: " +
                         file_reason(data.path, data.file.failure().error) +
                         std::string(data.pack.about_unread_blocks()));
      return;
    }
    const SectionLook& look = known == data.sections.end() ? unseen : known->second;
    for (size_t b = 1; b <= kHighestBlock; ++b)
      if (look.table[b] != 0 && look.reached_by[b] == 0) ++unreached;
  }
  if (unreached == 0) return;
  const unsigned long long kilobytes = (unreached * kBlockSize + 512) / 1024;
  problems.push_back(platform::format("%zu %s of ", unreached, unreached == 1 ? "block" : "blocks") +
                     platform::describe_path(data.path) +
                     platform::format(" in use that no message reaches (%llu KB)", kilobytes) +
                     std::string(data.pack.skipped() ? kPackSkips : kPackFrees));
}

// Body files of types 0 and 1.

// Opens and reads a body file to its end, as a pack would read it; false when it cannot be.
bool read_body_file(std::string_view path, int& err) {
  platform::File file = platform::open_file(path, platform::Access::read_only);
  if (!file.is_open()) {
    err = file.failure().error;
    return false;
  }
  std::array<uint8_t, 16384> buffer;
  for (;;) {
    int64_t n = file.read(buffer);
    if (n < 0) {
      err = file.failure().error;
      return false;
    }
    if (static_cast<size_t>(n) < buffer.size()) return true;
  }
}

// The first base before `b` whose index names type 0 body file `stored_as`.
std::optional<size_t> earlier_base_naming(const BoardCheck& check, size_t b, uint32_t stored_as) {
  for (size_t other = 0; other < b && other < check.type0_named.size(); ++other)
    if (holds(check.type0_named[other], stored_as)) return other;
  return std::nullopt;
}

void check_body_file(const BoardCheck& check, size_t b, const BaseFiles& files,
                     const PackOfBase& pack, int m, const BodyFile& body,
                     std::map<BodyFile, int>& named, Problems& problems) {
  const std::string path = body_path(files, body);
  const std::string shared(pack.about(body.type, kPackCopies, kPackLeavesAll));
  auto [first, fresh] = named.emplace(body, m);
  if (!fresh) {
    problems.push_back(message_problem(
        m, platform::format("body file shared with message %d: ", first->second) +
               platform::describe_path(path) + shared));
    return;
  }
  if (body.type == 0) {
    if (std::optional<size_t> other = earlier_base_naming(check, b, body.stored_as)) {
      problems.push_back(message_problem(
          m, platform::format("body file shared with base %u: ", static_cast<unsigned>(*other + 1)) +
                 platform::describe_path(path) + shared));
      return;
    }
  }
  int err = 0;
  if (read_body_file(path, err)) return;
  if (platform::open_found_no_file(path, err))
    problems.push_back(message_problem(m, "body file missing: " + platform::describe_path(path) +
                                              std::string(pack.about(body.type, kPackStoresEmpty,
                                                                     kPackLeaves))));
  else
    problems.push_back(message_problem(m, "body file unreadable: " + file_reason(path, err) +
                                              std::string(pack.about(body.type, kPackLeaves,
                                                                     kPackLeaves))));
}

// The body files in a directory (a prefix ending in "\") in name order, with their stored-as
// numbers; directories under such names are not body files. Its failure when it cannot be read.
platform::Failed body_files_in(std::string_view directory,
                               std::vector<std::pair<std::string, uint32_t>>& found,
                               std::vector<std::string>* temp_files = nullptr) {
  std::vector<std::string> names;
  if (platform::Failed failed = platform::list_directory(directory, names)) return failed;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = std::string(directory) + name;
    if (temp_files != nullptr && temp_data_file_counter(name)) {
      temp_files->push_back(name);
      continue;
    }
    std::optional<uint32_t> number = hex_name_number(name);
    if (number && !platform::is_directory(path)) found.emplace_back(std::move(path), *number);
  }
  return {};
}

void check_base_directory(const BaseFiles& files, const std::map<BodyFile, int>& named,
                          Problems& problems) {
  if (!platform::is_directory(base_directory_name(files.message_directory, files.stem))) return;
  std::vector<std::pair<std::string, uint32_t>> found;
  if (platform::Failed unread = body_files_in(files.directory, found)) {
    problems.push_back("directory unreadable: " + file_reason(files.directory, unread->error) +
                       std::string(kSeeToIt));
    return;
  }
  for (const auto& [path, number] : found)
    if (named.count({1, number}) == 0)
      problems.push_back("body file that no message names: " + platform::describe_path(path) +
                         std::string(kRemoveByHand));
}

// The messages of a base whose index was read whole, its data file and its directory.
void check_messages(BoardCheck& check, size_t b, const BaseFiles& files, const PackOfBase& pack,
                    Problems& problems) {
  const MessageIndex& index = check.index;
  bool in_blocks = false;
  for (int m = 1; m <= index.count; ++m) in_blocks = in_blocks || ref_type(post_ref(index, m)) == 2;
  DataFileLook data;
  data.pack = pack;
  // A base with work: its data file (there or not) is summed for the journal before the plan.
  data.pack.works = pack.target == 2;
  for (int m = 1; m <= index.count; ++m)
    data.pack.works = data.pack.works || ref_type(post_ref(index, m)) != pack.target ||
                      (pack.max_msgs < index.count && !post_is_permanent(index, m));
  data.path = files.data_file;
  open_data_file(data, in_blocks, problems);
  std::map<BodyFile, int> named;  // each body file and the first message that names it
  for (int m = 1; m <= index.count; ++m) {
    const MessageRef ref = post_ref(index, m);
    const uint8_t type = ref_type(ref);
    if (is_file_type(type))
      check_body_file(check, b, files, pack, m, {type, ref_stored_as(ref)}, named, problems);
    else if (type == 2 && data.file.is_open() && !data.unreadable)
      check_chain(data, m, ref_stored_as(ref), problems);
  }
  if (data.file.is_open() && !data.unreadable) check_unreached(data, problems);
  check_base_directory(files, named, problems);
  std::vector<uint32_t>& type0 = check.type0_named[b];
  for (const auto& [body, m] : named)
    if (body.type == 0) type0.push_back(body.stored_as);  // the map holds them in order
}

}  // namespace

void start_check(BoardCheck& check, const hostdata::HostConfig& syscfg,
                 const hostdata::Table& subboards) {
  check.syscfg = syscfg;
  check.subboards = subboards;
  check.shared = read_shared_bodies(syscfg, subboards);
  check.clashes = find_name_clashes(syscfg, subboards);
  check.type0_named.assign(subboards.count, {});
  check.journal_temp_files.clear();
  check.journal_type0_files.clear();
}

std::vector<std::string> check_base(BoardCheck& check, size_t b) {
  Problems problems;
  std::span<const uint8_t> sub = check.subboards.record(b);
  std::string_view stem = hostdata::sub_file_name(sub);
  if (!is_plain_file_name(stem)) return {"bad file name" + std::string(kPackSkips)};
  if (b < check.clashes.size() && check.clashes[b])
    return {"file name clashes with " + check.clashes[b]->with + ": " + check.clashes[b]->detail +
            std::string(kPackSkips)};
  const uint16_t type = hostdata::sub_storage_type(sub);
  if (type > 2)
    problems.push_back(platform::format("bad storage type %u", type) + std::string(kPackSkips));
  const BaseFiles files = base_files(hostdata::data_directory(check.syscfg),
                                     hostdata::message_directory(check.syscfg), stem);
  const PackOfBase pack{.target = type, .max_msgs = hostdata::sub_max_msgs(sub)};
  if (check_journals(check, files, problems) && check_index(check, files, pack, problems))
    check_messages(check, b, files, pack, problems);
  return problems;
}

std::vector<std::string> check_message_directory(BoardCheck& check) {
  Problems problems;
  std::string_view directory = hostdata::message_directory(check.syscfg);
  std::vector<std::pair<std::string, uint32_t>> found;
  std::vector<std::string> temp_files;
  if (platform::Failed unread = body_files_in(directory, found, &temp_files)) {
    const int err = unread->error;
    if (!platform::open_found_no_file(directory, err))
      problems.push_back("message directory unreadable: " + file_reason(directory, err) +
                         std::string(kSeeToIt));
    return problems;
  }
  for (const std::string& name : temp_files) {
    uint16_t counter = *temp_data_file_counter(name);
    if (std::find(check.journal_temp_files.begin(), check.journal_temp_files.end(), counter) ==
        check.journal_temp_files.end())
      problems.push_back("temporary data file left by a run that was cut off: " +
                         platform::describe_path(std::string(directory) + name) +
                         std::string(kRemoveByHand));
  }
  // An index that is there but cannot be read may name any of them.
  if (check.shared.unknown_count > 0) return problems;
  std::vector<uint32_t>& journals = check.journal_type0_files;
  std::sort(journals.begin(), journals.end());
  for (const auto& [path, number] : found) {
    bool named = holds(journals, number);
    for (size_t b = 0; !named && b < check.shared.names.size(); ++b)
      named = holds(check.shared.names[b], number);
    if (!named)
      problems.push_back("body file that no message names: " + platform::describe_path(path) +
                         std::string(kRemoveByHand));
  }
  return problems;
}

}  // namespace packer
