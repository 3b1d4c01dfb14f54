// The packer's status screen against the in-memory text screen, and the text screen's drawing:
// ECMA-48 output on a terminal (captured in a file) and the plain-text dump elsewhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "packer/status_screen.h"
#include "platform/dos_file.h"
#include "platform/format.h"
#include "platform/screen.h"
#include "tests/fixture/board.h"
#include "tests/fixture/terminal.h"

using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

// The count is unsigned, so a negative argument would turn into a huge length; callers have to
// keep theirs at zero or above.
std::string spaces(size_t n) { return std::string(n, ' '); }

// The 80 cells of a row holding `text` from `column` on, blank elsewhere.
std::string row_with(int column, const std::string& text) {
  // The text must end by column 80, or the subtraction below wraps round. For "OK" at column 40
  // the row is 39 blanks, the two letters and 39 blanks more.
  std::string row = spaces(column - 1) + text;
  return row + spaces(80 - row.size());
}

// For tests that look only at the cells in memory: there is no descriptor to draw to, and the
// flags say no terminal and no UTF-8.
void start_model() { platform::screen_start(-1, false, false); }

// A screen drawn into a file, read back in pieces: each call returns what was sent since the last.
class Capture {
 public:
  // The screen is handed only the file's descriptor, so a Capture has to stay alive for as long as
  // the test draws.
  Capture(bool terminal, bool utf8) {
    file_ = platform::open_host_file(tree_.path("screen").string(), platform::Access::create_truncate);
    platform::screen_start(file_.descriptor(), terminal, utf8);
  }
  // Rereads the whole file and cuts off the first seen_ bytes, so a call whose result is ignored
  // still moves the mark past what was drawn so far.
  std::string sent() {
    const std::string all = fixture::text_of(tree_.read("screen"));
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

 private:
  // Declared before file_, so it is built first and destroyed last: the file is gone before the
  // tree it lies in.
  TempTree tree_;
  platform::File file_;
  size_t seen_ = 0;
};

// ESC passes because it opens every sequence, and so do bytes from 0x80 up, the parts of UTF-8
// glyphs. The loop variable is unsigned for their sake: as negative chars they would count as
// below 0x20. A line feed is refused too, so the drawing has to place its rows by cursor
// sequences.
bool has_raw_control_byte(const std::string& out) {
  for (unsigned char c : out)
    if ((c < 0x20 && c != 0x1B) || c == 0x7F) return true;
  return false;
}

// Screen row r is element r - 1, without its trailing blanks and with the frame in its ASCII form,
// the way screen_row_text(row, false) returns it.
const std::vector<std::string> kStartLayout = {
    "",
    "                                  Ornival 2.2",
    "",
    "                 A part of the WWIV sysop suite, by its authors",
    "",
    "              +--------------------------------------------------+",
    "              |                      ACTION                      |",
    "              |                 Now Initializing                 |",
    "              |                                                  |",
    "              |        BASE NAME            Number/Total         |",
    "              |                       None                       |",
    "              |                                                  |",
    "              |                     PROGRESS                     |",
    "              |                                                  |",
    "              |                                                  |",
    "              |                      STATUS                      |",
    "              |                        OK                        |",
    "              |                                                  |",
    "              |                      TOTALS                      |",
    "              |                                                  |",
    "              |                                                  |",
    "              +--------------------------------------------------+",
    "",
    "",
    "",
};

// The expected columns follow (80 - length) / 2 + 1, rounded down. The 17 characters of "Too many
// messages" give 63 / 2 = 31, so column 32; the 51 of `wide` give 14, so column 15.
TEST(StatusScreen, CentredTextsStartAtTheirColumns) {
  const std::string dots(50, '.');
  const std::string wide(51, 'x');
  struct Case {
    std::string text;
    int column;
  } cases[] = {
      {"OK", 40}, {"DONE", 39}, {dots, 16}, {"Too many messages", 32},
      {wide, 15},                 // on the frame's left vertical
      {"100% done", 36},          // a percent sign is plain text
  };
  for (const Case& c : cases) {
    start_model();
    // Opened without the start layout, so the row holds nothing but the text and can be compared
    // over all 80 cells.
    packer::open_screen();
    packer::show_centred(packer::kStatusRow, c.text);
    EXPECT_EQ(platform::screen_row_bytes(packer::kStatusRow), row_with(c.column, c.text)) << c.text;
  }
}

TEST(StatusScreen, ShowCentredClearsOnlyTheInsideOfTheFrame) {
  start_model();
  packer::draw_start_screen();
  packer::show_centred(packer::kStatusRow, "Error in Opening Current Base data file");
  // Fifty characters fill columns 16 to 65, all the room between the verticals at 15 and 66. The
  // "OK" that follows must blank every one of them and leave both verticals standing.
  packer::show_centred(packer::kStatusRow, std::string(50, '#'));
  packer::show_centred(packer::kStatusRow, "OK");
  EXPECT_EQ(platform::screen_row_text(packer::kStatusRow, false), kStartLayout[16]);
}

// From 81 characters on, the centring sum gives no start to the right of column 1: 81 comes to
// exactly 1, and 85 would come out below it, so the start is held at 1.
TEST(StatusScreen, TextsTooLongToCentreStartAtColumnOneAndWrap) {
  struct Case {
    size_t length;
    std::string next_row;  // what goes on to the row below
  } cases[] = {{81, "z"}, {82, "yz"}, {85, "vwxyz"}};
  for (const Case& c : cases) {
    start_model();
    packer::draw_start_screen();
    // The text is 80 times 'a' followed by the tail, so row 17 is filled exactly and the tail
    // starts at column 1 of row 18.
    const std::string text = std::string(c.length - c.next_row.size(), 'a') + c.next_row;
    packer::show_centred(packer::kStatusRow, text);
    EXPECT_EQ(platform::screen_row_bytes(17), std::string(80, 'a')) << c.length;
    EXPECT_EQ(platform::screen_row_bytes(18).substr(0, c.next_row.size()), c.next_row);
    // Column 15 of row 18 is the frame's left vertical. It survives because the overflow reaches
    // column 5 at most and the row below is not cleared.
    EXPECT_EQ(platform::screen_char_at(15, 18), 0xB3) << "nothing more is written";
  }
}

TEST(StatusScreen, FrameCornersAndEdgesAreCodePage437) {
  start_model();
  packer::open_screen();
  // An arbitrary place outside the frame, to show that draw_frame() puts the cursor back where it
  // found it.
  platform::screen_move(5, 3);
  // The last two arguments are width and height: the right edge is 15 + 52 - 1 = 66 and the bottom
  // 6 + 17 - 1 = 22. The cells below probe the corners, their neighbours inside, and blanks just
  // outside.
  packer::draw_frame(15, 6, 52, 17);
  EXPECT_EQ(platform::screen_column(), 5);
  EXPECT_EQ(platform::screen_row(), 3);
  struct Cell {
    int column, row;
    uint8_t ch;
  } cells[] = {
      {15, 6, 0xDA},  {66, 6, 0xBF},  {15, 22, 0xC0}, {66, 22, 0xD9}, {16, 6, 0xC4},
      {65, 6, 0xC4},  {16, 22, 0xC4}, {65, 22, 0xC4}, {15, 7, 0xB3},  {66, 7, 0xB3},
      {15, 21, 0xB3}, {66, 21, 0xB3}, {16, 7, ' '},   {65, 21, ' '},  {14, 6, ' '},
      {67, 22, ' '},  {15, 23, ' '},  {15, 5, ' '},
  };
  for (const Cell& c : cells)
    EXPECT_EQ(platform::screen_char_at(c.column, c.row), c.ch) << c.column << "," << c.row;
}

TEST(StatusScreen, StartLayoutInYellowOnBlueAndCloseRestoresTheAttribute) {
  start_model();
  packer::draw_start_screen();
  // Blank cells are checked as well: 0x1E has blue (1) as background and yellow (14) as
  // foreground, and the blue must cover all 80 by 25 cells.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(platform::screen_row_text(row, false), kStartLayout[row - 1]) << "row " << row;
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(platform::screen_attr_at(column, row), 0x1E) << column << "," << row;
  }
  packer::show_centred(packer::kStatusRow, "DONE");
  // Closing changes the attribute for later writes only; the "D" at column 39 keeps its colours.
  // The cursor goes to row 23, just under the frame's bottom edge.
  packer::close_screen();
  EXPECT_EQ(platform::screen_attribute(), platform::kNormalAttribute);
  EXPECT_EQ(platform::screen_column(), 1);
  EXPECT_EQ(platform::screen_row(), 23);
  EXPECT_EQ(platform::screen_attr_at(39, 17), 0x1E);
}

TEST(TextScreen, WrapsAtTheRightEdgeAndScrollsPastTheBottom) {
  start_model();
  platform::screen_write("top");
  platform::screen_move(79, 24);
  // "b" lands in column 80, and the cursor moves on to the next row at once, without waiting for
  // another character.
  platform::screen_write("ab");
  EXPECT_EQ(platform::screen_column(), 1);
  EXPECT_EQ(platform::screen_row(), 25);
  platform::screen_move(79, 25);
  platform::screen_set_attribute(0x4F);
  // "c" and "d" fill columns 79 and 80 of the last row. The wrap then scrolls everything up one
  // row, so "ab" goes from row 24 to 23 and "cd" from 25 to 24, and "e" opens the new row 25.
  platform::screen_write("cde");
  EXPECT_EQ(platform::screen_row_text(1, false), "");  // "top" scrolled off
  EXPECT_EQ(platform::screen_row_bytes(23), spaces(78) + "ab");
  EXPECT_EQ(platform::screen_row_bytes(24), spaces(78) + "cd");
  EXPECT_EQ(platform::screen_row_bytes(25), spaces(79).insert(0, 1, 'e'));
  EXPECT_EQ(platform::screen_attr_at(80, 24), 0x4F);
  EXPECT_EQ(platform::screen_attr_at(2, 25), 0x4F) << "the new row is blank in the attribute";
  EXPECT_EQ(platform::screen_column(), 2);

  // Positions off the screen are clamped to the nearest edge, each coordinate on its own.
  platform::screen_move(0, 30);
  EXPECT_EQ(platform::screen_column(), 1);
  EXPECT_EQ(platform::screen_row(), 25);
  platform::screen_move(200, -4);
  EXPECT_EQ(platform::screen_column(), 80);
  EXPECT_EQ(platform::screen_row(), 1);
}

// In ASCII, single and double lines become "|", "-" or "+", the no-break space a plain space, and
// the other non-ASCII glyphs here "?". Bytes such as 0x0A and 0x1B have glyphs of their own in
// code page 437 and must not come out as controls.
TEST(TextScreen, GlyphsInUtf8AndAscii) {
  struct Case {
    uint8_t byte;
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {'A', "A", "A"},         {0xB3, "│", "|"},  {0xC4, "─", "-"},  {0xDA, "┌", "+"},
      {0xBF, "┐", "+"},        {0xC0, "└", "+"},  {0xD9, "┘", "+"},  {0xBA, "║", "|"},
      {0xCD, "═", "-"},        {0xCE, "╬", "+"},  {0x01, "☺", "?"},  {0x0A, "◙", "?"},
      {0x1B, "←", "?"},        {0x7F, "⌂", "?"},  {0x80, "Ç", "?"},  {0x9E, "₧", "?"},
      {0xE1, "ß", "?"},        {0xDB, "█", "?"},  {0xFE, "■", "?"},  {0xFF, "\u00A0", " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::cp437_glyph(c.byte, true), c.utf8) << int(c.byte);
    EXPECT_EQ(platform::cp437_glyph(c.byte, false), c.ascii) << int(c.byte);
  }
}

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides alone: "C" in LC_ALL
// beats a UTF-8 LANG, while empty strings are passed over. The charset matches in either case,
// with or without the hyphen.
TEST(TextScreen, LocaleDecidesUtf8) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},  {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, "C.Utf-8", "C", true},          {"C", nullptr, "en_US.UTF-8", false},
      {"", "", "en_GB.UTF-8", true},            {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Named objects, so that all three settings hold until the end of the pass; a temporary would
    // be gone before locale_is_utf8() is called.
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv ctype("LC_CTYPE", c.lc_ctype);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(platform::locale_is_utf8(), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(TerminalDrawing, FlushSendsOnlyTheChangedCells) {
  Capture screen(true, true);
  packer::draw_start_screen();
  packer::flush_screen();
  const std::string first = screen.sent();
  EXPECT_EQ(first.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(first.find("\x1b[?47h"), std::string::npos);
  // The 14 bytes are 10 for the colours and 4 for the erase. The colours go first because many
  // terminals erase to the current background.
  EXPECT_EQ(first.substr(0, 14), "\x1b[0;93;44m\x1b[2J") << "cleared in yellow on blue first";
  for (const char* glyph : {"┌", "┐", "└", "┘", "─", "│", "Ornival 2.2", "Now Initializing"})
    EXPECT_NE(first.find(glyph), std::string::npos) << glyph;
  EXPECT_FALSE(has_raw_control_byte(first));

  packer::flush_screen();
  EXPECT_EQ(screen.sent(), "") << "nothing changed, nothing sent";

  packer::put_glyph(16, packer::kProgressRow, '*');
  packer::flush_screen();
  // Cursor sequences give the row first, so row 14, column 16. Each update ends by resetting the
  // colours.
  EXPECT_EQ(screen.sent(), "\x1b[14;16H\x1b[0;93;44m*\x1b[0m");

  packer::put_glyph(17, packer::kProgressRow, 'R');
  packer::put_glyph(20, packer::kProgressRow, 'W');
  packer::put_glyph(18, packer::kProgressRow, 'D');
  packer::flush_screen();
  // Cells go out in column order, not in the order they were put. The cursor ends at 19 because D,
  // put last, was at 18.
  EXPECT_EQ(screen.sent(), "\x1b[0;93;44mRD\x1b[14;20HW\x1b[14;19H\x1b[0m")
      << "already in place for R; one jump to W, one back to the cursor";

  packer::show_centred(packer::kStatusRow, "DONE");
  packer::close_screen();
  packer::finish_screen();
  // "OK" stood at columns 40 and 41, "DONE" covers 39 to 42. The "O" at 40 is the same in both and
  // is skipped, hence the jump from D to column 41.
  EXPECT_EQ(screen.sent(), "\x1b[17;39H\x1b[0;93;44mD\x1b[17;41HNE\x1b[23;1H\x1b[0m\x1b[J")
      << "\"OK\" becomes \"DONE\"; the prompt goes below the panel";
  packer::flush_screen();
  packer::finish_screen();
  EXPECT_EQ(screen.sent(), "") << "nothing after the end";
}

// What a terminal shows after the ASCII drawing `out`: the sequences the drawing uses (cursor
// position, SGR, erase all, erase below) acted on, every other byte a glyph in a cell.
std::array<std::string, 25> replayed(const std::string& out) {
  std::array<std::string, 25> rows;
  rows.fill(spaces(80));
  int row = 1, column = 1;
  for (size_t at = 0; at < out.size();) {
    // One byte is taken as one cell, so this works only for captures made with utf8 false.
    if (out[at] != '\x1b') {
      // Past column 80 a byte is dropped, not wrapped: the drawing has to send a position before
      // it goes on.
      if (column <= 80) rows[row - 1][column - 1] = out[at];
      ++column;
      ++at;
      continue;
    }
    // The first H, m or J ends a sequence, as the parameters are only digits and semicolons.
    // Colours (m) are skipped, since only characters are compared.
    const size_t end = out.find_first_of("HmJ", at);
    const std::string params = out.substr(at + 2, end - at - 2);
    if (out[end] == 'H') {
      // For "\x1b[14;16H" params is "14;16"; stoi stops at the semicolon and gives 14, and the
      // column is read from behind it.
      row = std::stoi(params);
      column = std::stoi(params.substr(params.find(';') + 1));
    } else if (out[end] == 'J') {
      // Without a parameter the erase starts at the cursor's row and blanks that row whole, which
      // fits an erase sent from column 1.
      for (int r = params == "2" ? 1 : row; r <= 25; ++r) rows[r - 1] = spaces(80);
    }
    at = end + 1;
  }
  return rows;
}

// flush_screen_soon() sends at most one frame per 50 ms, the first at once; what it held back goes
// with the next flush_screen(), after which the terminal shows exactly the model.
TEST(TerminalDrawing, FlushSoonSendsAFrameAtMostEveryFiftyMilliseconds) {
  Capture screen(true, false);
  packer::draw_start_screen();
  packer::flush_screen();
  // Every piece is kept, since replayed() starts from a blank screen and later frames carry only
  // changes.
  std::string all = screen.sent();
  // Longer than the 50 ms period, so the next flush_screen_soon() may send at once.
  usleep(60000);
  packer::show_centred(packer::kActionRow, "Reading in Base");
  packer::flush_screen_soon();
  all += screen.sent();
  EXPECT_NE(replayed(all)[packer::kActionRow - 1].find("Reading in Base"), std::string::npos)
      << "sent at once after a quiet time";

  const int steps = 5000;
  const auto start = std::chrono::steady_clock::now();
  for (int m = 1; m <= steps; ++m) {
    packer::show_centred(packer::kActionRow, platform::format("Working on message %d/%d", m, steps));
    packer::put_glyph(16 + 50 * m / steps - 1, packer::kProgressRow, '*');
    packer::flush_screen_soon();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string frames = screen.sent();
  all += frames;
  const size_t sent = fixture::frames_in(frames);
  // Rounded down, with one added for the frame at the start: 120 ms makes 2 periods and allows 3
  // frames, at 0, 50 and 100 ms. It is only an upper limit, so a slow machine does not fail the
  // test.
  const auto periods = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 50;
  EXPECT_LE(sent, static_cast<size_t>(periods) + 1) << "frames in " << periods << " periods";

  // Sends whatever the last flush_screen_soon() calls held back; without it the terminal could lag
  // behind the model.
  packer::flush_screen();
  all += screen.sent();
  const std::array<std::string, 25> shown = replayed(all);
  for (int row = 1; row <= 25; ++row) {
    std::string model = platform::screen_row_text(row, false);
    EXPECT_EQ(shown[row - 1], model + spaces(80 - model.size())) << "row " << row;
  }
}

// The high digit is the background, with its top bit for blinking, the low digit the foreground.
// Red and blue swap bits between the two numberings, so blue 1 becomes 44 and red 4 becomes 41.
// Bright foregrounds count from 90: 0x8A is bright green 92 on black 40, with 5 for the blink.
TEST(TerminalDrawing, AttributesMapToSgrColours) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x1E, "\x1b[0;93;44m"}, {0x07, "\x1b[0;37;40m"}, {0x4F, "\x1b[0;97;41m"},
      {0x70, "\x1b[0;30;47m"}, {0x36, "\x1b[0;33;46m"}, {0x8A, "\x1b[0;92;40;5m"},
      {0x5D, "\x1b[0;95;45m"}, {0x21, "\x1b[0;34;42m"},
  };
  for (const Case& c : cases) {
    Capture screen(true, false);
    platform::screen_set_attribute(c.attr);
    platform::screen_write("x");
    platform::screen_flush();
    const std::string expected = std::string("\x1b[1;1H") + c.sgr + "x";
    // Only the beginning is compared; what the flush sends after the "x" is left open.
    EXPECT_EQ(screen.sent().substr(0, expected.size()), expected) << int(c.attr);
  }
}

TEST(TerminalDrawing, ControlBytesAreDrawnAsGlyphsAndStayOnTheirRow) {
  struct Case {
    bool utf8;
    const char* drawn;
  } cases[] = {{true, "A☺B◙C←D"}, {false, "A?B?C?D"}};
  for (const Case& c : cases) {
    Capture screen(true, c.utf8);
    packer::draw_start_screen();
    packer::flush_screen();
    // Throws away the start screen's output, so the search below sees only the new text.
    screen.sent();
    // The literals are split because a hex escape takes every hex digit that follows: "\x01B"
    // would be a single character.
    packer::show_centred(packer::kBaseRow, "A\x01" "B\nC\x1b" "D");
    // Seven characters start at column (80 - 7) / 2 + 1 = 37, offset 36, and leave the cursor at
    // 44. The line feed takes up one cell like the rest.
    EXPECT_EQ(platform::screen_row_bytes(packer::kBaseRow).substr(36, 7), "A\x01" "B\nC\x1b" "D");
    EXPECT_EQ(platform::screen_row(), packer::kBaseRow);
    EXPECT_EQ(platform::screen_column(), 44);
    packer::flush_screen();
    const std::string out = screen.sent();
    EXPECT_NE(out.find(c.drawn), std::string::npos) << out;
    EXPECT_FALSE(has_raw_control_byte(out));
  }
}

TEST(PlainDump, FinalScreenAsTwentyFiveLinesInTheLocalesEncoding) {
  struct Case {
    bool utf8;
    std::string top_left, top_right, bottom_left, bottom_right, across, down;
  } cases[] = {
      {true, "┌", "┐", "└", "┘", "─", "│"},
      {false, "+", "+", "+", "+", "-", "|"},
  };
  for (const Case& c : cases) {
    // Not a terminal: flushes write nothing, and finish_screen() writes the whole screen in one
    // go.
    Capture screen(false, c.utf8);
    packer::draw_start_screen();
    packer::flush_screen();
    packer::put_glyph(16, packer::kProgressRow, '*');
    packer::flush_screen();
    EXPECT_EQ(screen.sent(), "") << "nothing drawn during the run";
    packer::show_centred(packer::kStatusRow, "DONE");
    packer::close_screen();
    packer::finish_screen();
    packer::finish_screen();

    const std::string out = screen.sent();
    std::vector<std::string> lines;
    size_t from = 0;
    // After the loop `from` is just behind the last LF, so it equals the output's size only if
    // nothing follows that LF.
    for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
      lines.push_back(out.substr(from, at - from));
    ASSERT_EQ(from, out.size()) << "every line ends with LF";
    ASSERT_EQ(lines.size(), 25u) << "the screen once, however often finish is called";

    std::string across;
    // Appended one by one because the UTF-8 line glyph is several bytes long and cannot be
    // repeated as a char.
    for (int i = 0; i < 50; ++i) across += c.across;
    EXPECT_EQ(lines[1], kStartLayout[1]);
    EXPECT_EQ(lines[5], spaces(14) + c.top_left + across + c.top_right);
    EXPECT_EQ(lines[13], spaces(14) + c.down + "*" + spaces(49) + c.down);
    // 23 + 4 + 23 makes the 50 cells between the verticals, with "DONE" at column 39 as on the
    // terminal.
    EXPECT_EQ(lines[16], spaces(14) + c.down + spaces(23) + "DONE" + spaces(23) + c.down);
    EXPECT_EQ(lines[21], spaces(14) + c.bottom_left + across + c.bottom_right);
    // Blank rows come out as empty lines, because trailing blanks are cut off.
    for (int row : {0, 2, 4, 22, 23, 24}) EXPECT_EQ(lines[row], "") << "row " << row + 1;
  }
}

}  // namespace
