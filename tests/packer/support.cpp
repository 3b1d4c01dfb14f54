// The packer tests' shared helpers.
#include "tests/packer/support.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "packer/pack_run.h"
#include "packer/status_screen.h"
#include "platform/screen.h"

namespace packtest {

namespace {

std::array<int, platform::kFileOpKinds> op_counts{};
platform::FileOp fail_kind = platform::FileOp::open;
int fail_number = 0;
std::vector<std::string> seen_statuses;

bool spy_hook(platform::FileOp op) {
  std::string status = screen_text(packer::kStatusRow);
  if (seen_statuses.empty() || seen_statuses.back() != status) seen_statuses.push_back(status);
  int n = ++op_counts[static_cast<size_t>(op)];
  return !(op == fail_kind && n == fail_number);
}

}  // namespace

std::map<std::string, Bytes> snapshot(const fixture::TempTree& tree) {
  std::map<std::string, Bytes> files;
  for (const std::string& rel : tree.files()) files[rel] = tree.read(rel);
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

FileOpSpy::FileOpSpy(platform::FileOp fail, int fail_at) {
  op_counts.fill(0);
  fail_kind = fail;
  fail_number = fail_at;
  seen_statuses.clear();
  platform::set_file_op_hook(spy_hook);
}

FileOpSpy::~FileOpSpy() { platform::set_file_op_hook(nullptr); }

int FileOpSpy::count(platform::FileOp op) const { return op_counts[static_cast<size_t>(op)]; }

const std::vector<std::string>& FileOpSpy::statuses() const { return seen_statuses; }

bool FileOpSpy::saw_status(const std::string& text) const {
  return std::find(seen_statuses.begin(), seen_statuses.end(), text) != seen_statuses.end();
}

}  // namespace packtest
