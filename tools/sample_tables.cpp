// The sample board's configuration and tables: CONFIG.DAT (message directory MSGS\, data
// directory DATA\), the transfer directories, chains and text-file sections with a spread of
// access restrictions, and the user list (record 0 is not a user).
#include <array>

#include "tools/sample_board.h"

namespace sample {

namespace {

using fixture::Chain;
using fixture::Dir;
using fixture::Gfile;
using fixture::User;

// Goes into CONFIG.DAT only; the title "Welcome to Lamplight Harbor" in sample_topics.cpp repeats
// the name as plain text, so a new name has to be changed there too.
constexpr const char* kBoardName = "Lamplight Harbor BBS";

// AR letters: bit n is the letter 'A' + n.
constexpr uint16_t ar(char letter) { return static_cast<uint16_t>(1u << (letter - 'A')); }

// Row order is the user number: post_message takes sample_users()[number - 1], so author 7 in a
// base's plan is kUsers[6], ZAPHOD, signed "ZAPHOD #7". Reordering or removing rows changes who
// wrote the messages, and the plans use numbers up to 7.
const std::array<User, 7> kUsers = {{
    {"LAMPLIGHTER", "Ruth Okonkwo", "503-555-0117", "NIGHTLIGHT",
     "Sysop. Backups every Sunday night.", "414 Alder Street", "Corvallis, OR", "97330", 'F',
     44, 2, 212, 340, 0, 58, 12, 1210, {3, 14, 48}},
    {"BITSHIFTER", "Tomas Reyes", "503-555-0164", "FLIPFLOP",
     "Co-sysop, looks after the programming base", "88 Fir Lane", "Albany, OR", "97321", 'M',
     29, 1, 148, 77, 3, 41, 96, 655, {7, 2, 63}},
    {"MOONRAKER", "Ellen Sato", "503-555-0188", "TIDEPOOL", "Plays every door game there is",
     "2 Bayview Court", "Newport, OR", "97365", 'F', 19, 5, 96, 40, 5, 3, 71, 402,
     {11, 23, 73}},
    {"OLD IRONSIDES", "Harold Brandt", "503-555-0102", "CLIPPER",
     "Ham radio operator, call sign on file", "1710 Main Street", "Lebanon, OR", "97355", 'M',
     67, 0, 61, 22, 9, 17, 8, 288, {5, 30, 25}},
    {"PIXEL PUSHER", "Jun Park", "503-555-0139", "GIFGIF",
     "Uploads pictures, asked for more file points", "55 Willow Way Apt 3", "Philomath, OR",
     "97370", 'M', 23, 6, 34, 18, 2, 120, 44, 190, {9, 9, 69}},
    {"QUILL", "Margaret Lindqvist", "503-555-0171", "INKWELL",
     "New user, validated by Lamplighter", "9 Cedar Hollow", "Monmouth, OR", "97361", 'F', 52,
     9, 4, 6, 1, 0, 2, 11, {1, 17, 40}},
    {"ZAPHOD", "Kevin Doyle", "503-555-0155", "TOWEL42", "Trades hardware in For Sale",
     "300 Oak Road", "Salem, OR", "97301", 'M', 35, 3, 57, 31, 4, 9, 27, 233, {6, 21, 57}},
}};

// The last value of a row is an AR mask: ar('C') is 1 << 2 = 0x0004, and A with B is 0x0001 |
// 0x0002 = 0x0003. The | of two uint16_t values gives an int, hence the cast back.
const std::array<Dir, 9> kDirs = {{
    {"Sysop Uploads - unchecked files", 100, 0, ar('A')},
    {"New Uploads", 10, 0, 0},
    {"Utilities and Archivers", 20, 0, 0},
    {"Shareware Games", 20, 0, ar('C')},
    {"Programming Libraries and Source", 30, 0, ar('B')},
    {"GIF Pictures", 30, 18, ar('D')},
    {"Ham Radio Software", 20, 0, ar('E')},
    {"Old Message Archives (needs A and B)", 50, 0, static_cast<uint16_t>(ar('A') | ar('B'))},
    {"Co-Sysop Work Area", 200, 0, ar('P')},
}};

// ar('P') is 0x8000, the top bit of the mask; a letter after P would be cut off by the cast and
// leave 0. The first four names also turn up in the games topic's titles.
const std::array<Chain, 6> kChains = {{
    {"Star Traders - trade and conquer the galaxy", 20, 0},
    {"Kingdom of the Lost - medieval strategy", 20, ar('C')},
    {"Galactic Conquest", 30, ar('C')},
    {"Word Scramble", 10, 0},
    {"Callback Verifier", 10, ar('A')},
    {"Sysop Toolbox", 200, ar('P')},
}};

const std::array<Gfile, 6> kGfiles = {{
    {"BBS Rules and Information", 10, 0, 0},
    {"Modem Help", 10, 0, 0},
    {"Programming Tutorials", 20, 0, ar('B')},
    {"Ham Radio Files", 20, 0, ar('E')},
    {"Late Night Humor", 30, 18, ar('D')},
    {"Sysop Notes", 200, 0, ar('P')},
}};

// Copies in array order, so row positions, and with them the user numbers, carry over to the table
// builders.
template <typename T, size_t N>
std::vector<T> list(const std::array<T, N>& a) {
  return std::vector<T>(a.begin(), a.end());
}

}  // namespace

// The span looks straight into the static array, so it stays valid for the whole run.
std::span<const User> sample_users() { return kUsers; }

void add_tables(BoardImage& image) {
  // These DOS paths must agree with the "DATA/" and "MSGS/" prefixes of the image's keys, here and
  // in add_base.
  image["CONFIG.DAT"] = fixture::config_dat("MSGS\\", "DATA\\", kBoardName);
  image["DATA/DIRS.DAT"] = fixture::dirs_dat(list(kDirs));
  image["DATA/CHAINS.DAT"] = fixture::chains_dat(list(kChains));
  image["DATA/GFILE.DAT"] = fixture::gfile_dat(list(kGfiles));
  image["DATA/USER.LST"] = fixture::user_lst(list(kUsers));
}

}  // namespace sample
