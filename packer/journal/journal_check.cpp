// Comparing a base's files with the states its journal's pack can have left (journal_check.h).
#include "packer/journal/journal_check.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "packer/store/checksum.h"
#include "packer/store/message_store.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_stamp.h"
#include "platform/format.h"

namespace packer {

namespace {

enum class IndexState {
  old,      // as the plan found it
  written,  // as the commit wrote it
  between,  // each byte the old one or the new one
  foreign,  // anything else
};

struct Check {
  JournalFit fit = JournalFit::fits;
  std::string why;
  platform::Failure cause;  // unreadable: the failing read
  bool ok() const { return fit == JournalFit::fits; }
  void not_fitting(std::string_view dos_path, std::string_view what) {
    if (!ok()) return;
    fit = JournalFit::does_not_fit;
    why = platform::describe_path(dos_path) + " " + std::string(what);
  }
  // The failing read's own failure, in the words of a read's.
  void unreadable(std::string_view dos_path, const platform::Failure& failed) {
    if (!ok()) return;
    fit = JournalFit::unreadable;
    why = platform::describe_path(dos_path) + " cannot be read";
    cause = platform::read_failure_at(dos_path, failed.error);
  }
};

// The index file's first `bytes` bytes and its length; the failure when it cannot be read.
platform::Failed read_index_head(std::string_view path, size_t bytes, bool& present,
                                 int64_t& size, std::vector<uint8_t>& head) {
  present = false;
  platform::File file = platform::open_file(path, platform::Access::read_only);
  if (!file.is_open()) {
    if (!platform::file_exists(path)) return {};
    return file.failure();
  }
  present = true;
  size = file.length();
  if (size < 0) return file.failure();
  head.assign(bytes, 0);
  int64_t n = file.read_at(0, head);
  if (n < 0) return file.failure();
  head.resize(static_cast<size_t>(n));
  return {};
}

IndexState index_state(const JournalPlan& plan, const JournalCommit* commit, bool present,
                       int64_t size, const std::vector<uint8_t>& head) {
  const std::vector<uint8_t>& old = plan.old_index;
  if (!present || old.empty() || size != static_cast<int64_t>(plan.old_index_size) ||
      head.size() != old.size())
    return IndexState::foreign;
  if (head == old) return IndexState::old;
  if (commit == nullptr || commit->index.size() > old.size()) return IndexState::foreign;
  const std::vector<uint8_t>& wrote = commit->index;
  bool all_new = true;
  for (size_t k = 0; k < head.size(); ++k) {
    bool in_new = k < wrote.size() && head[k] == wrote[k];
    if (head[k] != old[k] && !in_new) return IndexState::foreign;
    if (k < wrote.size() && !in_new) all_new = false;
    if (k >= wrote.size() && head[k] != old[k]) return IndexState::foreign;
  }
  return all_new ? IndexState::written : IndexState::between;
}

void check_sum(Check& check, std::string_view path, const FileSum& expected, const char* what) {
  FileSum now;
  if (platform::Failed unread = file_sum(path, now))
    return check.unreadable(path, *unread);
  if (now != expected) check.not_fitting(path, what);
}

// A new body file linked to its message's old one (journal_check.h).
void check_linked_body(Check& check, const BaseFiles& files, const WrittenBody& body) {
  const char* what = "is not as the pack linked it";
  std::string path = body_path(files, body.name);
  std::string old_path = body_path(files, body.from);
  platform::FileStamp now = platform::file_stamp(path);
  if (!now.present || !now.regular || static_cast<uint64_t>(now.size) != body.size)
    return check.not_fitting(path, what);
  platform::FileStamp old = platform::file_stamp(old_path);
  if (!old.present) return;  // the clean-up has taken the old name
  if (old.device == now.device && old.inode == now.inode) return;
  FileSum linked, before;
  if (platform::Failed unread = file_sum(path, linked))
    return check.unreadable(path, *unread);
  if (platform::Failed unread = file_sum(old_path, before))
    return check.unreadable(old_path, *unread);
  if (linked != before) check.not_fitting(path, what);
}

// Whether the file at `path` (STEM.DAT) is the old data file as the plan found it, by the sum
// the plan holds: a data-file sum over the sections the old index reaches (its length, tables and
// blocks in use), or (a plan of the earlier kind) its bytes whole.
platform::Failed found_as_planned(const JournalPlan& plan, std::string_view path, bool& same) {
  if (plan.old_data_whole) {
    FileSum now;
    if (platform::Failed unread = file_sum(path, now)) return unread;
    same = now == plan.old_data_file_whole;
    return {};
  }
  DataSum now;
  if (platform::Failed unread = data_file_sum(path, index_data_sections(plan.old_index), true, now))
    return unread;
  same = now == plan.old_data_file;
  return {};
}

// Whether the file at `path` is there, and its length; its failure when it cannot be looked at
// (a file there that cannot be opened is not taken for one that is not there).
platform::Failed length_if_there(std::string_view path, bool& present, int64_t& length) {
  platform::File file = platform::open_file(path, platform::Access::read_only);
  present = file.is_open();
  if (!present) {
    if (platform::open_found_no_file(path, file.failure().error)) return {};
    return file.failure();
  }
  length = file.length();
  if (length < 0) return file.failure();
  return {};
}

// Whether the file at `path` is there, and whether it is the one `made` sums: its length looked at
// first, its bytes read only when that is the same (a data file of the old length, far out, is
// not read whole to tell it from a new one).
platform::Failed found_as_made(std::string_view path, const FileSum& made, bool& present,
                               bool& same) {
  int64_t length = 0;
  same = false;
  if (platform::Failed unseen = length_if_there(path, present, length)) return unseen;
  if (!present) {
    same = !made.present;
    return {};
  }
  if (!made.present || length != static_cast<int64_t>(made.size)) return {};
  FileSum now;
  if (platform::Failed unread = file_sum(path, now)) return unread;
  present = now.present;
  same = now == made;
  return {};
}

void check_data_files(Check& check, const Journal& journal, const BaseFiles& files) {
  const JournalPlan& plan = journal.plan;
  auto as_planned = [&](const char* what) {
    bool same = false;
    if (platform::Failed unread = found_as_planned(plan, files.data_file, same))
      return check.unreadable(files.data_file, *unread);
    if (!same) check.not_fitting(files.data_file, what);
  };
  if (journal.state == JournalState::planned) return as_planned("is not as the pack found it");
  const JournalCommit& commit = journal.commit;
  if (plan.temp_counter != 0) {
    std::string temp = temp_data_file_path(files.message_directory, plan.temp_counter);
    bool there = false, same = false;
    if (platform::Failed unread = found_as_made(temp, commit.new_data_file, there, same))
      return check.unreadable(temp, *unread);
    if (there) {
      // The rename and the index's write are synced together (rule 4): either may be on the disk.
      if (!same) return check.not_fitting(temp, "is not as the pack wrote it");
      return as_planned("is not as the pack found it");
    }
    if (platform::Failed unread = found_as_made(files.data_file, commit.new_data_file, there, same))
      return check.unreadable(files.data_file, *unread);
    if (!same) check.not_fitting(files.data_file, "is neither as the pack found it nor as it wrote it");
    return;
  }
  // Its deletion and the index's write are synced together (rule 4): either may be on the disk.
  if (commit.drop_old_data_file) {
    bool there = false;
    int64_t length = 0;
    if (platform::Failed unseen = length_if_there(files.data_file, there, length))
      return check.unreadable(files.data_file, *unseen);
    if (!there) return;
  }
  as_planned("is not as the pack found it");
}

}  // namespace

JournalFit check_journal_fits(const Journal& journal, const BaseFiles& files, std::string& why,
                              platform::Failure* cause) {
  Check check;
  const JournalPlan& plan = journal.plan;
  const JournalCommit* commit =
      journal.state == JournalState::committed ? &journal.commit : nullptr;
  bool present = false;
  int64_t size = 0;
  std::vector<uint8_t> head;
  if (platform::Failed unread =
          read_index_head(files.index, plan.old_index.size(), present, size, head)) {
    check.unreadable(files.index, *unread);
  } else {
    IndexState index = index_state(plan, commit, present, size, head);
    if (index == IndexState::foreign)
      check.not_fitting(files.index, commit ? "is neither as the pack found it nor as it wrote it"
                                            : "is not as the pack found it");
    if (check.ok()) check_data_files(check, journal, files);
  }
  if (commit != nullptr)
    for (const WrittenBody& body : commit->written) {
      if (!check.ok()) break;
      if (body.linked) {
        check_linked_body(check, files, body);
        continue;
      }
      // A file written is a body brought into memory, far under 4 GiB (what a sum reads).
      check_sum(check, body_path(files, body.name),
                {.present = true, .size = static_cast<uint32_t>(body.size), .crc = body.crc},
                "is not as the pack wrote it");
    }
  why = check.why;
  if (cause != nullptr) *cause = check.cause;
  return check.fit;
}

JournalVerdict judge_journal(const BaseFiles& files) {
  JournalVerdict verdict;
  platform::Failure unread;
  JournalRead read = read_journal(files.journal, verdict.journal, &unread);
  if (read == JournalRead::none) return verdict;
  if (read == JournalRead::failed) {
    verdict.action = JournalAction::stop;
    verdict.why = "cannot be read";
    verdict.cause = platform::read_failure_at(files.journal, unread.error);
    return verdict;
  }
  verdict.read = true;
  const Journal& journal = verdict.journal;
  if (journal.state == JournalState::incomplete) {
    verdict.action = JournalAction::remove;
    return verdict;
  }
  // The journal of another base under this one's name is not this base's to act on.
  if (!platform::equal_ignoring_case(journal.plan.stem, files.stem)) {
    verdict.action = JournalAction::stop;
    verdict.why = "was written for base file name " + platform::printable(journal.plan.stem);
    return verdict;
  }
  // Nor is one written for other files than the base's.
  std::string why;
  platform::Failure failed;
  switch (check_journal_fits(journal, files, why, &failed)) {
    case JournalFit::fits:
      verdict.action =
          journal.state == JournalState::committed ? JournalAction::finish : JournalAction::undo;
      return verdict;
    case JournalFit::does_not_fit:
      verdict.action = JournalAction::set_aside;
      verdict.why = std::move(why);
      return verdict;
    case JournalFit::unreadable:
      break;
  }
  verdict.action = JournalAction::stop;
  verdict.why = "cannot be checked against the base's files";
  verdict.cause = std::move(failed);
  return verdict;
}

std::string free_aside_name(const BaseFiles& files) {
  for (int n = 1; n <= kMaxAside; ++n) {
    std::string aside = journal_aside_path(files.data_directory, files.stem, n);
    if (!platform::file_exists(aside)) return aside;
  }
  return {};
}

platform::Failed set_journal_aside(const BaseFiles& files, std::string& aside) {
  aside = free_aside_name(files);
  if (aside.empty()) {
    platform::Failure every = platform::failure_at(
        journal_aside_path(files.data_directory, files.stem, kMaxAside), EEXIST);
    platform::set_reason(every, "every name from .J01 to .J99 is taken");
    return every;
  }
  if (platform::Failed failed = platform::rename_file(files.journal, aside)) return failed;
  return platform::sync_directory(files.data_directory);
}

}  // namespace packer
