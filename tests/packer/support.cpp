// The packer tests' shared helpers.
#include "tests/packer/support.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "packer/pack_run.h"
#include "packer/status_screen.h"
#include "platform/screen.h"

namespace packtest {

namespace {

std::array<int, platform::kFileOpKinds> op_counts{};
int op_total = 0;
platform::FileOp fail_kind = platform::FileOp::open;
int fail_number = 0;
int end_before = 0;
int fail_from = 0;
std::vector<std::string> seen_statuses;
std::vector<std::string> seen_progress;

bool spy_hook(platform::FileOp op) {
  std::string status = screen_text(packer::kStatusRow);
  if (seen_statuses.empty() || seen_statuses.back() != status) seen_statuses.push_back(status);
  if (op == platform::FileOp::open || op == platform::FileOp::link) {
    std::string progress = screen_text(packer::kProgressRow);
    if (seen_progress.empty() || seen_progress.back() != progress) seen_progress.push_back(progress);
  }
  if (++op_total == end_before) _exit(kKilledStatus);
  int n = ++op_counts[static_cast<size_t>(op)];
  if (fail_from > 0 && op_total >= fail_from) return false;
  return !(op == fail_kind && n == fail_number);
}

}  // namespace

Bytes read_file(const fixture::TempTree& tree, const std::string& rel) {
  return tree.exists(rel) ? tree.read(rel) : Bytes();
}

std::map<std::string, Bytes> snapshot(const fixture::TempTree& tree) {
  std::map<std::string, Bytes> files;
  for (const std::string& rel : tree.files()) files[rel] = read_file(tree, rel);
  return files;
}

void start_quiet_screen() { platform::screen_start(-1, false, false); }

int pack_in_process(const fixture::TempTree& tree) {
  fixture::ChangeDir in(tree.root());
  start_quiet_screen();
  return packer::run_packer();
}

std::string screen_text(int row) {
  std::string text = platform::screen_row_text(row, false);
  text.resize(platform::kScreenColumns, ' ');
  text = text.substr(15, 50);  // inside the frame: columns 16-65
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

FileOpSpy::FileOpSpy(platform::FileOp fail, int fail_at) : FileOpSpy(fail, fail_at, Action::fail) {}

FileOpSpy FileOpSpy::ending_before(int at) {
  return FileOpSpy(platform::FileOp::open, at, Action::end_process);
}

FileOpSpy FileOpSpy::failing_from(int at) {
  return FileOpSpy(platform::FileOp::open, at, Action::fail_from);
}

FileOpSpy::FileOpSpy(platform::FileOp fail, int fail_at, Action action) {
  op_counts.fill(0);
  op_total = 0;
  fail_kind = fail;
  fail_number = action == Action::fail ? fail_at : 0;
  end_before = action == Action::end_process ? fail_at : 0;
  fail_from = action == Action::fail_from ? fail_at : 0;
  seen_statuses.clear();
  seen_progress.clear();
  platform::set_file_op_hook(spy_hook);
}

FileOpSpy::~FileOpSpy() { platform::set_file_op_hook(nullptr); }

int FileOpSpy::count(platform::FileOp op) const { return op_counts[static_cast<size_t>(op)]; }

int FileOpSpy::total() const { return op_total; }

const std::vector<std::string>& FileOpSpy::statuses() const { return seen_statuses; }

bool FileOpSpy::saw_status(const std::string& text) const {
  return std::find(seen_statuses.begin(), seen_statuses.end(), text) != seen_statuses.end();
}

const std::vector<std::string>& FileOpSpy::progress() const { return seen_progress; }

void write_board(const fixture::TempTree& tree, std::vector<Base>& bases) {
  std::vector<fixture::Sub> subs;
  for (const Base& b : bases) subs.push_back(b.sub);
  fixture::write_main_directory(tree, "Test BBS", subs);
  uint32_t next_serial = 1;
  for (Base& base : bases) {
    const std::string& stem = base.sub.filename;
    fixture::DataFile df;
    bool has_blocks = !base.junk.empty();
    uint16_t next_block = 1;
    auto take = [&](size_t n) {
      std::vector<uint16_t> list;
      while (list.size() < n) {
        if (df.table[next_block] == 0 && !df.blocks.count(next_block)) list.push_back(next_block);
        ++next_block;
      }
      return list;
    };
    for (auto& [blocks, text] : base.junk) fixture::put_chain(df, blocks, text, 0x4A);
    std::vector<fixture::Post> posts;
    for (Msg& m : base.msgs) {
      if (m.serial == 0) m.serial = next_serial++;
      fixture::Post p{.title = "Re: " + m.text.substr(0, 20),
                      .status = static_cast<uint8_t>(m.permanent ? fixture::kPermanent : 0),
                      .serial = m.serial, .type = m.type, .stored_as = m.serial};
      if (m.type == 2) {
        has_blocks = true;
        if (m.blocks.empty()) m.blocks = take(m.text.size() / 512 + 1);
        p.stored_as = fixture::put_chain(df, m.blocks, m.text, 0x33);
      } else if (m.type <= 1) {
        fixture::write_body_file(tree, m.type, stem, m.serial, m.text);
      }
      posts.push_back(p);
    }
    tree.write("DATA/" + stem + ".SUB", fixture::index_file(posts));
    if (has_blocks) tree.write("MSGS/" + stem + ".DAT", fixture::data_file_bytes(df));
  }
}

std::optional<std::string> stored_text(const fixture::TempTree& tree, std::string_view stem,
                                       const fixture::Post& post) {
  if (post.type <= 1) {
    std::string rel = fixture::body_file(post.type, stem, post.stored_as);
    if (!tree.exists(rel)) return std::nullopt;
    return fixture::text_of(read_file(tree, rel));
  }
  std::string rel = "MSGS/" + std::string(stem) + ".DAT";
  if (post.type != 2 || !tree.exists(rel)) return std::nullopt;
  if (post.stored_as == 0xFFFFFFFFu) return std::string();
  return fixture::chain_text(read_file(tree, rel), static_cast<uint16_t>(post.stored_as));
}

}  // namespace packtest
