// What the packer's tests share: snapshots of whole trees, running the packer in-process on the
// screen model alone, boards written from a list of bases (hand-made or random), what a pack of
// one keeps and what it must not leave behind, and a spy on the file-operation seam that counts operations, fails a chosen one (or
// ends the process just before it) and records what the status row said as the run went.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/fixture/board.h"

namespace packtest {

using fixture::Bytes;

// A file of the tree, read whole; empty when it is not there.
Bytes read_file(const fixture::TempTree& tree, const std::string& rel);

// Every regular file below the root (relative path) with its bytes.
std::map<std::string, Bytes> snapshot(const fixture::TempTree& tree);

// Starts the screen model with no output device, as the packer's in-process tests want it.
void start_quiet_screen();

// Runs the packer with the tree as the current directory; the exit status.
int pack_in_process(const fixture::TempTree& tree);

// What a row shows inside the frame (columns 16-65), without leading or trailing blanks.
std::string screen_text(int row);

// A board to build: bases with their messages, in the standard main directory (MSGS\, DATA\).
struct Msg {
  std::string text;
  uint8_t type = 2;                // where the body is now
  bool permanent = false;
  uint32_t serial = 0;             // 0: numbered by the builder, 1, 2, ... across the board
  std::vector<uint16_t> blocks;    // type 2: its blocks (empty: the next free ones in order)
  uint32_t section = 0;            // type 2: the data file's section they are in
  bool operator==(const Msg&) const = default;
};
struct Base {
  fixture::Sub sub;
  std::vector<Msg> msgs;
  std::vector<std::pair<std::vector<uint16_t>, std::string>> junk;  // chains no message uses
};
// Writes CONFIG.DAT, SUBS.DAT, every base's index, its body files and (when it has a body in
// blocks or junk) its data file, of as many sections as its messages' blocks are in (junk goes
// into section 0). Serial numbers given by the builder are written back into msgs;
// types 0 and 1 are stored as their serial number.
void write_board(const fixture::TempTree& tree, std::vector<Base>& bases);

// The text of record k's body as the base's files hold it now, read without the packer: nothing
// when it is not there.
std::optional<std::string> stored_text(const fixture::TempTree& tree, std::string_view stem,
                                       const fixture::Post& post);

// The messages a pack keeps of the base, in index order (fixture::kept_after_trim).
std::vector<Msg> kept_messages(const Base& base);
// Empty when every message the pack keeps of the base (kept_messages), in order, is what its
// index holds now, with its serial number and its text; else what differs first.
std::string holds_kept(const fixture::TempTree& tree, const Base& base);

// A base of the test boards: named "Base STEM", packed into storage type `target`.
fixture::Sub sub(std::string stem, uint16_t target, uint16_t max_msgs = 50);

// A random board, the same for the same seed: one to five bases of every target, each of messages
// in every storage type (and some with no stored body), permanent ones among them, with texts of
// any length (whole blocks among them), bodies in blocks that lie in one run, two runs or
// scattered (a body of whole blocks with or without a last block for the end mark), chains of
// deleted messages bloating the data files, and maxima from none to 32,768 and above (above any count). One base in twenty
// holds the most a base can (254 messages, short ones). Bases are BASE1, BASE2, ...
std::vector<Base> random_board(unsigned seed);

// The side files of a pack anywhere in the tree: temporary data files (.$$$) and journals (.JNL).
std::vector<std::string> side_files(const fixture::TempTree& tree);

// What a run that ended well must not leave in a board of the standard main directory: a journal
// in DATA, a temporary data file in MSGS, or a body file in MSGS (or a base's directory there)
// that no base's index names. Each as "what: relative path"; empty when there is none.
std::vector<std::string> leftovers(const fixture::TempTree& tree, const std::vector<Base>& bases);

// The exit status of a process that the spy ended.
inline constexpr int kKilledStatus = 86;

// The file-operation spy. Installed for its lifetime.
class FileOpSpy {
 public:
  // What it does at the chosen operation: fails it, or ends the process (_exit(kKilledStatus))
  // just before it, as a kill or a power cut would at that moment.
  enum class Action { fail, end_process, fail_from };
  // Fails the fail_at'th operation of kind `fail` (1-based; 0: none).
  explicit FileOpSpy(platform::FileOp fail = platform::FileOp::open, int fail_at = 0);
  // Ends the process before the at'th operation of any kind (1-based; 0: never).
  static FileOpSpy ending_before(int at);
  // Fails the at'th operation of any kind and every one after it, as if the machine had stopped
  // just before it: nothing from there on reaches the disk, and the process goes on.
  static FileOpSpy failing_from(int at);
  ~FileOpSpy();
  int count(platform::FileOp op) const;
  // Operations of every kind so far.
  int total() const;
  // Their kinds, in the order they came.
  const std::vector<platform::FileOp>& operations() const;
  // The status row's texts, each time it had changed when a file operation began.
  const std::vector<std::string>& statuses() const;
  bool saw_status(const std::string& text) const;
  // The progress row's text at each open or link of a file.
  const std::vector<std::string>& progress() const;

 private:
  FileOpSpy(platform::FileOp fail, int fail_at, Action action);
};

}  // namespace packtest
