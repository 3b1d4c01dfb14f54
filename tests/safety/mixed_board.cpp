// The safety tests' board and the checks on what a pack left.
#include "tests/safety/mixed_board.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "packer/pack_points.h"
#include "platform/format.h"

using fixture::Bytes;
using fixture::Post;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace safetytest {

using packtest::sub;

namespace {

std::string text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 70 == 69 ? '\r' : seed + i % 23);
  return s;
}

}  // namespace

std::vector<Base> mixed_board() {
  std::vector<Base> bases = {
      // Into blocks, trimmed past a permanent message, from every storage type, with chains of
      // deleted messages bloating the data file.
      {sub("BLOCKS", 2, 4),
       {{.text = text(150, 'a'), .type = 0, .permanent = true},
        {.text = text(700, 'b'), .type = 2},
        {.text = text(1300, 'c'), .type = 1},
        {.text = text(1024, 'd'), .type = 2},
        {.text = "", .type = 0},
        {.text = text(300, 'e'), .type = 2, .blocks = {40}}},
       {{{9, 10, 11}, "deleted"}, {{30, 31}, "deleted too"}}},
      // Into files of the message directory, trimmed; its data file goes once all left it.
      {sub("FILES", 0, 3),
       {{.text = text(600, 'f'), .type = 2},
        {.text = text(900, 'g'), .type = 2, .permanent = true},
        {.text = text(200, 'h'), .type = 1},
        {.text = text(100, 'i'), .type = 0}}},
      // Into files of its own subdirectory, not there yet; nothing trimmed.
      {sub("SUBDIR", 1, 10),
       {{.text = text(400, 'j'), .type = 0},
        {.text = text(1100, 'k'), .type = 2},
        {.text = text(50, 'l'), .type = 0}}},
      // Already where it belongs: nothing written, the index left as it is.
      {sub("INPLACE", 0, 10), {{.text = text(100, 'm'), .type = 0}, {.text = text(200, 'n'), .type = 0}}},
      // Stored in blocks, no message and no data file yet.
      {sub("NEWDAT", 2, 10), {}},
  };
  TempTree scratch;
  packtest::write_board(scratch, bases);  // numbers the messages
  return bases;
}

std::string whole_bases(const TempTree& tree, const std::vector<Base>& bases) {
  for (const Base& base : bases) {
    const std::string& stem = base.sub.filename;
    Bytes index = packtest::read_file(tree, "DATA/" + stem + ".SUB");
    std::vector<Msg> kept = packtest::kept_messages(base);
    int n = fixture::index_count(index);
    const std::vector<Msg>* now = nullptr;
    if (n == static_cast<int>(kept.size())) now = &kept;
    else if (n == static_cast<int>(base.msgs.size())) now = &base.msgs;
    else return stem + ": " + std::to_string(n) + " messages";
    for (size_t k = 0; k < now->size(); ++k) {
      const Msg& m = (*now)[k];
      Post post = fixture::read_post(index, static_cast<int>(k + 1));
      if (post.serial != m.serial || post.title != "Re: " + m.text.substr(0, 20))
        return stem + ": record " + std::to_string(k + 1) + " is another message";
      if (packtest::stored_text(tree, stem, post) != m.text)
        return stem + ": message " + std::to_string(k + 1) + " lost its text";
    }
  }
  return {};
}

void write_mixed_board(const TempTree& tree) {
  std::vector<Base> bases = mixed_board();
  packtest::write_board(tree, bases);
}

namespace {

const packtest::FileOpSpy* counting = nullptr;
std::vector<int> committed_at;  // operations done when each base reached its commit
// At k: the operations told to the observer after the (k + 1)'th was asked, before the next.
std::vector<int> told_after;

void count_commits(packer::PackPoint point, size_t) {
  if (point == packer::PackPoint::committed && counting) committed_at.push_back(counting->total());
}

void count_told(const platform::FileEvent&) {
  const int asked = counting ? counting->total() : 0;
  if (asked == 0) return;
  const size_t k = static_cast<size_t>(asked - 1);
  if (told_after.size() <= k) told_after.resize(k + 1);
  ++told_after[k];
}

}  // namespace

const CleanPack& clean_pack() {
  static const CleanPack pack = [] {
    CleanPack p;
    TempTree tree;
    write_mixed_board(tree);
    committed_at.clear();
    told_after.clear();
    packtest::FileOpSpy spy;
    counting = &spy;
    packer::set_pack_point_hook(count_commits);
    platform::set_file_observer(count_told);
    int status = packtest::pack_in_process(tree);
    platform::set_file_observer(nullptr);
    packer::set_pack_point_hook(nullptr);
    counting = nullptr;
    // Every safety test compares against this pack: it must keep every base's messages whole and
    // leave nothing behind.
    const std::vector<Base> bases = mixed_board();
    bool whole = true;
    for (const Base& base : bases) whole = whole && packtest::holds_kept(tree, base).empty();
    if (status != 0 || !whole || !packtest::leftovers(tree, bases).empty()) {
      std::fprintf(stderr, "the clean pack of the mixed board failed (status %d)\n", status);
      std::abort();
    }
    p.operations = spy.operations();
    p.files = packtest::snapshot(tree);
    // In a run without faults every operation asked is told once it is done: one asked while the
    // one before it is not yet told is of that one's batch.
    told_after.resize(p.operations.size());
    for (size_t k = 0; k < p.operations.size(); ++k)
      p.batch_start.push_back(k > 0 && told_after[k - 1] == 0 ? p.batch_start[k - 1]
                                                              : static_cast<int>(k + 1));
    // The commit record's sync is the last one before the point: the operation after it is first.
    for (int done : committed_at) {
      int sync = done;
      while (sync > 0 && p.operations[static_cast<size_t>(sync - 1)] != platform::FileOp::sync) --sync;
      if (sync == 0 || sync >= static_cast<int>(p.operations.size())) std::abort();
      // The bases of a group commit together: one sync takes all their commit records.
      if (p.after_commit.empty() || p.after_commit.back() != sync + 1)
        p.after_commit.push_back(sync + 1);
    }
    return p;
  }();
  return pack;
}

fixture::RunResult run_ornival(const TempTree& tree) {
  return fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root(), .env = {{"LC_ALL", "C.UTF-8"}}});
}

int pack_until(const TempTree& tree, int at) {
  pid_t pid = fork();
  if (pid == 0) {
    packtest::FileOpSpy spy = packtest::FileOpSpy::ending_before(at);
    _exit(packtest::pack_in_process(tree));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool pack_cut_at(const TempTree& tree, int at) {
  packtest::FileOpSpy spy = packtest::FileOpSpy::failing_from(at);
  packtest::pack_in_process(tree);
  return spy.total() >= at;
}

bool start_run(packer::PackRun& run) {
  packtest::start_quiet_screen();
  platform::Failure failed;
  if (!hostdata::load_config(run.syscfg, failed) ||
      !hostdata::load_subboards(run.syscfg, run.subboards, failed, hostdata::kEveryRecord))
    return false;
  run.store = packer::MessageStore(std::string(hostdata::message_directory(run.syscfg)));
  return true;
}

}  // namespace safetytest
