// The sample board's message bases: SUBS.DAT, and for every base its index (DATA\STEM.SUB), its
// body files (MSGS\hex for storage type 0, MSGS\STEM\hex for type 1) and its message data file
// (MSGS\STEM.DAT, when a body was ever stored in blocks).
//
// Each base is given a history as the BBS would have left it: messages posted one after another,
// each body stored the way the base was set up when it was posted and, in a data file, in the
// lowest free blocks; then some removed (their blocks freed, but the bytes left in the file; a
// few chains never freed at all), then more posted into the gaps, so that their chains are
// fragmented. Together the bases cover every storage type and every change of it, bases over
// their maximum with permanent messages, and an empty base without a data file.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "tools/sample_board.h"
#include "tools/sample_text.h"

namespace sample {

namespace {

using fixture::Bytes;
using fixture::DataFile;
using fixture::Post;
using fixture::Sub;

constexpr int64_t kHistoryMinutes = 120 * 1440;  // each base's messages span 120 days

struct BasePlan {
  Sub sub;                     // its SUBS.DAT record; storage_type is the target
  TopicId topic;
  std::string_view stored;     // storage types its bodies had, picked in turn at random
  int posted;                  // messages posted over its history
  int late;                    // of them, the last ones, posted after the removals
  int removed;                 // removed by the BBS before the late ones were posted
  int leaked;                  // of the removed bodies in blocks, those whose blocks stay taken
  std::vector<int> permanent;  // positions (1-based) in the final index of permanent messages
  std::vector<int> authors;    // user numbers of the users who post here
};

// Bodies of type 2 -> 2 in a bloated, fragmented data file; 0 -> 1; 1 -> 0; 0 and 1 -> 2; 2 -> 0
// (its data file goes); an empty base of type 2; 1 -> 1 (left untouched); 0, 1 and 2 -> 1.
const std::vector<BasePlan>& plans() {
  static const std::vector<BasePlan> kPlans = {
      {{"General Discussion", "GENERAL", 10, 20, 0, 50, 0, 2}, TopicId::general, "2",
       92, 10, 34, 3, {1, 2, 6}, {1, 2, 3, 4, 5, 6, 7}},
      {{"Sysop Announcements", "SYSOP", 10, 200, 0, 6, 0, 1}, TopicId::sysop, "0",
       10, 0, 1, 0, {1, 2, 7}, {1, 1, 1, 2}},
      {{"Programming", "PROGRAM", 20, 30, 0, 100, 0x0002, 0}, TopicId::programming, "1",
       16, 3, 2, 0, {}, {2, 2, 5, 1, 4}},
      {{"Games & Doors", "GAMES", 10, 20, 13, 60, 0x0004, 2}, TopicId::games, "01",
       12, 0, 0, 0, {}, {3, 3, 5, 7, 2}},
      {{"For Sale / Trade", "FORSALE", 20, 20, 0, 10, 0, 0}, TopicId::forsale, "2",
       20, 4, 5, 1, {1}, {7, 7, 4, 5, 2, 3}},
      {{"Ham Radio", "HAMRADIO", 20, 20, 0, 20, 0x0010, 2}, TopicId::general, "",
       0, 0, 0, 0, {}, {4}},
      {{"Around Town", "LOCAL", 10, 20, 0, 40, 0x0020, 1}, TopicId::local, "1",
       8, 0, 0, 0, {}, {1, 3, 4, 6, 7}},
      {{"Tech Support", "TECH", 20, 20, 0, 30, 0, 1}, TopicId::tech, "012",
       13, 2, 3, 1, {}, {2, 4, 5, 6, 7}},
  };
  return kPlans;
}

// Serial numbers and the numbers that name body files come from two ranges apart, each number
// used once on the whole board, as the BBS keeps them.
struct Numbers {
  uint32_t serial = 4121;
  uint32_t file = 30517;
};

struct Posted {
  Post post;
  std::string body;
  std::vector<uint16_t> blocks;  // storage type 2: the chain
  bool removed = false;
};

// One of the first n positions.
size_t any_of(Random& rnd, size_t n) { return static_cast<size_t>(rnd.below(static_cast<int>(n))); }

// The lowest free blocks of the data file, as the BBS takes them.
std::vector<uint16_t> free_blocks(const DataFile& df, size_t count) {
  std::vector<uint16_t> out;
  for (uint16_t n = 1; n <= 2047 && out.size() < count; ++n)
    if (df.table[n] == 0) out.push_back(n);
  return out;
}

Posted post_message(Random& rnd, const BasePlan& plan, Numbers& numbers, DataFile& df,
                    int64_t minute) {
  const int number = plan.authors[any_of(rnd, plan.authors.size())];
  const fixture::User& user = sample_users()[static_cast<size_t>(number - 1)];
  MessageText text = compose_message(rnd, topic(plan.topic), {user.handle, number}, minute);
  Posted p;
  p.body = std::move(text.body);
  p.post.title = std::move(text.title);
  p.post.serial = numbers.serial;
  numbers.serial += 1 + static_cast<uint32_t>(rnd.below(3));
  p.post.type = static_cast<uint8_t>(plan.stored[any_of(rnd, plan.stored.size())] - '0');
  if (p.post.type == 2) {
    p.blocks = free_blocks(df, (p.body.size() + 1 + 511) / 512);  // room for the 0x1A
    p.post.stored_as = fixture::put_chain(df, p.blocks, p.body);
  } else {
    p.post.stored_as = numbers.file;
    numbers.file += 1 + static_cast<uint32_t>(rnd.below(7));
  }
  return p;
}

// The BBS removes a message: a body in blocks frees its chain (its bytes stay in the file)
// unless it is one of the leaked ones; a body file is deleted.
void remove_message(Posted& p, DataFile& df, int& leaks_left) {
  p.removed = true;
  if (p.post.type != 2) return;
  if (leaks_left > 0) {
    --leaks_left;
    return;
  }
  for (uint16_t b : p.blocks) df.table[b] = 0;
}

void remove_some(Random& rnd, const BasePlan& plan, std::vector<Posted>& history, DataFile& df) {
  int leaks_left = plan.leaked;
  const int removable = static_cast<int>(history.size());
  for (int k = 0; k < plan.removed && k < removable; ++k) {
    Posted* p = nullptr;
    while (p == nullptr || p->removed) p = &history[any_of(rnd, history.size())];
    remove_message(*p, df, leaks_left);
  }
}

std::vector<Posted> base_history(const BasePlan& plan, uint32_t seed, Numbers& numbers,
                                 DataFile& df) {
  Random rnd{seed};
  std::vector<Posted> history;
  const int64_t step = plan.posted > 0 ? kHistoryMinutes / plan.posted : 0;
  int64_t minute = rnd.below(720);
  for (int k = 0; k < plan.posted; ++k) {
    if (k == plan.posted - plan.late) remove_some(rnd, plan, history, df);
    history.push_back(post_message(rnd, plan, numbers, df, minute));
    minute += step / 2 + rnd.below(static_cast<int>(step));
  }
  if (plan.late == 0) remove_some(rnd, plan, history, df);
  return history;
}

void add_base(BoardImage& image, const BasePlan& plan, uint32_t seed, Numbers& numbers) {
  const std::string& stem = plan.sub.filename;
  DataFile df;
  std::vector<Posted> history = base_history(plan, seed, numbers, df);
  std::vector<Post> index;
  bool in_blocks = false;
  for (const Posted& p : history) {
    in_blocks = in_blocks || p.post.type == 2;
    if (p.removed) continue;
    index.push_back(p.post);
    if (p.post.type != 2)
      image[fixture::body_file(p.post.type, stem, p.post.stored_as)] = fixture::bytes_of(p.body);
  }
  for (int k : plan.permanent) index.at(static_cast<size_t>(k - 1)).status = fixture::kPermanent;
  image["DATA/" + stem + ".SUB"] = fixture::index_file(index);
  if (in_blocks) image["MSGS/" + stem + ".DAT"] = fixture::data_file_bytes(df);
}

}  // namespace

void add_message_bases(BoardImage& image) {
  std::vector<Sub> subs;
  Numbers numbers;
  uint32_t seed = 0x5EED1992u;
  for (const BasePlan& plan : plans()) {
    subs.push_back(plan.sub);
    add_base(image, plan, seed, numbers);
    seed += 7919;
  }
  image["DATA/SUBS.DAT"] = fixture::subs_dat(subs);
}

BoardImage sample_board() {
  BoardImage image;
  add_tables(image);
  add_message_bases(image);
  return image;
}

}  // namespace sample
