// The report bodies of halmeck and tesmik built in-process from tables, against texts written out
// by hand from the report layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "reports/halmeck.h"
#include "reports/tesmik.h"
#include "tests/fixture/board.h"

using namespace hostdata;

namespace {

// Lays the records out at full capacity: resize adds zeroed records after a short table and cuts a
// long one. The count comes from the bytes as given, a partial last record dropped by the
// division. Two 63-byte records with capacity 64 give 4032 bytes and a count of 2.
Table table_of(const fixture::Bytes& bytes, size_t record_size, size_t capacity) {
  Table t;
  t.record_size = record_size;
  t.bytes = bytes;
  t.bytes.resize(record_size * capacity);
  t.count = std::min(bytes.size() / record_size, capacity);
  return t;
}

// The copy trusts the fixture's size, so its image must not be longer than the bytes a HostConfig
// holds.
HostConfig config(const char* sysname) {
  HostConfig c;
  fixture::Bytes b = fixture::config_dat("MSGS\\", "DATA\\", sysname);
  std::memcpy(c.bytes.data(), b.data(), b.size());
  return c;
}

// Bit 0 is A and bit 15 is P. 0x0005 has bits 0 and 2 set and gives C; 0x0102 has bits 1 and 8 and
// gives I. No bit gives an empty string.
TEST(ArLetter, HighestSetBitWins) {
  struct {
    uint16_t mask;
    const char* letter;
  } cases[] = {{0, ""}, {0x0001, "A"}, {0x8000, "P"}, {0x0005, "C"}, {0x0102, "I"}};
  for (auto& c : cases) EXPECT_EQ(reports::ar_letter(c.mask), c.letter) << c.mask;
}

TEST(HalmeckReport, OneLinePerBaseWithSignedMaximum) {
  std::string long_name(45, 'L');
  Table subs = table_of(fixture::subs_dat({
                            {.name = "General Chat", .filename = "GENERAL", .read_sl = 10,
                             .post_sl = 20, .min_age = 0, .max_msgs = 50, .ar = 0},
                            {.name = long_name, .filename = "", .read_sl = 255,
                             .post_sl = 5, .min_age = 21, .max_msgs = 0x8000, .ar = 0x0005},
                        }),
                        63, 64);
  // The 12 letters of the first name and 28 blanks fill a 40-column field. The 45-letter name is
  // not cut but pushes the age to the right, and a maximum of 0x8000 is read as a signed 16-bit
  // number, -32768.
  std::string want =
      "Message base listing for Test BBS\n\n"
      "Base  ReadSL  PostSL AR Name                                      Age  MaxMsg\n"
      "  1     10      20      General Chat" + std::string(28, ' ') + "    0    50\n"
      "  2    255       5   C  " + long_name + "   21   -32768\n";
  EXPECT_EQ(reports::halmeck_report(config("Test BBS"), subs), want);

  // A count of 0 still gives the title and the headings.
  Table empty = table_of({}, 63, 64);
  EXPECT_EQ(reports::halmeck_report(config("X"), empty),
            "Message base listing for X\n\n"
            "Base  ReadSL  PostSL AR Name                                      Age  MaxMsg\n");
}

// The four sections of one group, with `lines` holding each section's listed lines (or empty).
std::string group(const std::string& label, const std::string lines[4]) {
  const std::string rule = std::string(56, '-') + "\n";
  // Listed lines bring their own line end; the two added here are the blank lines that close a
  // section.
  auto body = [](const std::string& l) { return (l.empty() ? std::string("none\n") : l) + "\n\n"; };
  return "Listing for AR: " + label + "\n-----------------------\n" +
         "Message Bases with AR : " + label + "\nBase  ReadSL  PostSL  Age  Name\n" + rule +
         body(lines[0]) + "Games with AR : " + label +
         "\nGame  SL   Name\n-------------------------------\n" + body(lines[1]) +
         "Gfile Sections with AR : " + label + "\nBase  SL   Age  Name\n" + rule +
         body(lines[2]) + "Transfer Directories with DAR : " + label +
         "\nDir  DSL  Age  Name\n" + rule + body(lines[3]);
}

// The mask must equal the group's own bit, unlike in ar_letter, where the highest bit wins. "Two
// letters" and "Uploads" have mask 0x0003 and so appear in no group.
TEST(TesmikReport, EachAreaIsListedUnderItsExactMaskOnly) {
  reports::TesmikTables t;
  t.subs = table_of(fixture::subs_dat({{.name = "B one", .read_sl = 1, .post_sl = 2, .min_age = 3,
                                        .ar = 0x0002},
                                       {.name = "Free", .read_sl = 4, .post_sl = 5, .ar = 0},
                                       {.name = "B two", .read_sl = 6, .post_sl = 7, .ar = 0x0002},
                                       {.name = "Two letters", .ar = 0x0003}}),
                    63, 64);
  std::string long_desc(70, 'd');
  t.chains = table_of(fixture::chains_dat({{.description = long_desc, .sl = 9, .ar = 0x8000}}),
                     166, 50);
  t.gfiles = table_of(fixture::gfile_dat({{.name = "Texts", .sl = 11, .min_age = 12, .ar = 0}}),
                      56, 32);
  t.dirs = table_of(fixture::dirs_dat({{.name = "Uploads", .dsl = 13, .min_age = 14, .dar = 0x0003},
                                       {.name = "Sysop", .dsl = 15, .min_age = 16, .dar = 0x0001}}),
                    141, 64);

  // Only widens: max keeps a string that is already longer than the field whole.
  auto pad = [](std::string s, size_t w) { s.resize(std::max(s.size(), w), ' '); return s; };
  std::string want = "\nComplete AR Listing for Test BBS\n\n";
  // Sixteen groups for the bits A to P, then one for mask 0.
  for (int i = 0; i < 17; ++i) {
    std::string lines[4];
    std::string label = i < 16 ? std::string(1, char('A' + i)) : "none";
    if (label == "A") lines[3] = "  1   15  16    " + pad("Sysop", 50) + "\n";
    // The first column counts lines within the section, not places in the table: "B two" is the
    // third record but the second under B, and "Free", the second record, is 1 under none.
    if (label == "B")
      lines[0] = "  1       1       2    3    " + pad("B one", 50) + "\n" +
                 "  2       6       7    0    " + pad("B two", 50) + "\n";
    if (label == "P") lines[1] = "  1     9  " + long_desc + "\n";
    if (label == "none") {
      lines[0] = "  1       4       5    0    " + pad("Free", 50) + "\n";
      lines[2] = "  1    11  12    " + pad("Texts", 50) + "\n";
    }
    want += group(label, lines);
  }
  EXPECT_EQ(reports::tesmik_report(config("Test BBS"), t), want);
}

}  // namespace
