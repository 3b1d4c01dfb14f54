// The packer's status screen: the attribute remembered at the start (saved_attribute),
// the start layout, the frame, centred texts, progress glyphs and the totals row, all written
// into the platform text screen, and its drawing at each step and at the end.
#include "packer/status_screen.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/diagnostics.h"
#include "platform/format.h"
#include "platform/screen.h"

namespace packer {
namespace {

// Draws the packer's panel by moving the cursor and writing text through the platform screen
// functions. draw_start_screen opens the screen and lays out the fixed parts; later calls replace
// single rows or cells. Row texts go through show_centred, which blanks the row's inside first so
// that a shorter text leaves nothing of a longer one there. The state kept here is
// saved_attribute, set by open_screen and read by close_screen, so they must run in that order.
constexpr uint8_t kPanelAttribute = 0x1E;  // yellow (14) on blue (1), not blinking
constexpr uint8_t kColourBits = 0x7F;  // the attribute without its blink bit
constexpr const char* kVersion = "2.2";
constexpr const char* kCredit = "A part of the WWIV sysop suite, by its authors";

constexpr int kTitleRow = 2;
constexpr int kCreditRow = 4;
constexpr int kInsideColumn = 16;  // columns 16-65: the inside of the frame
constexpr int kInsideWidth = 50;
constexpr int kCloseRow = 23;

// Frame characters, code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

uint8_t saved_attribute = platform::kNormalAttribute;

// `width` must be at least 2: below that, width - 2 turns into a huge size_t. draw_frame checks
// this before it calls.
std::string frame_line(char left, char fill, char right, int width) {
  std::string line(1, left);
  line.append(static_cast<size_t>(width - 2), fill);
  line += right;
  return line;
}

}  // namespace

void open_screen() {
  if (!platform::screen_started()) platform::screen_start_on_stdout();
  // Read before the panel colours are set, or close_screen would restore the panel's own. The mask
  // drops blinking: 0x87 is kept as 0x07.
  saved_attribute = platform::screen_attribute_under_cursor() & kColourBits;
  platform::screen_set_attribute(kPanelAttribute);
  platform::screen_clear();
}

// The middle rows are written with spaces, so whatever stood inside the box is erased. The cursor
// goes back to where it was.
void draw_frame(int column, int row, int width, int height) {
  if (width < 2 || height < 2) return;
  const int saved_column = platform::screen_column();
  const int saved_row = platform::screen_row();
  platform::screen_move(column, row);
  platform::screen_write(frame_line(kTopLeft, kHorizontal, kTopRight, width));
  const std::string middle = frame_line(kVertical, ' ', kVertical, width);
  for (int r = row + 1; r < row + height - 1; ++r) {
    platform::screen_move(column, r);
    platform::screen_write(middle);
  }
  platform::screen_move(column, row + height - 1);
  platform::screen_write(frame_line(kBottomLeft, kHorizontal, kBottomRight, width));
  platform::screen_move(saved_column, saved_row);
}

void show_centred(int row, std::string_view text) {
  platform::screen_move(kInsideColumn, row);
  platform::screen_write(std::string(kInsideWidth, ' '));
  // A text longer than 81 characters cannot be centred: it starts at column 1 and wraps.
  const long length = static_cast<long>(text.size());
  // "ACTION" (6) starts at 74 / 2 + 1 = 38; a text of 50 starts at 16 and just fills the inside.
  // An odd remainder rounds down, to the left.
  const long column = (80 - length) / 2 + 1;
  platform::screen_move(static_cast<int>(std::max(column, 1L)), row);
  platform::screen_write(text);
}

void show_stop_detail(std::string_view detail) {
  if (detail.empty()) return;
  constexpr size_t kWidth = kInsideWidth;
  std::string row(detail);
  // 50 characters stay whole; 51 become the first 47 and "...", 50 again.
  if (row.size() > kWidth) row = row.substr(0, kWidth - 3) + "...";
  show_centred(kStatusDetailRow, row);
}

std::string failure_detail(const platform::Failure& failure) {
  std::string detail = platform::printable(failure.file);
  std::string reason = platform::failure_reason(failure);
  // The separator appears only between two non-empty parts. With both empty the result is empty,
  // and show_stop_detail then leaves its row untouched.
  if (!reason.empty()) detail += (detail.empty() ? "" : ": ") + reason;
  return detail;
}

void put_glyph(int column, int row, char glyph) {
  platform::screen_move(column, row);
  platform::screen_write(std::string_view(&glyph, 1));
}

void show_totals(const PackTotals& totals) {
  auto kilobytes = [](uint64_t bytes) {
    // Adding 512 rounds to the nearest: 1535 bytes give 1, 1536 give 2.
    return static_cast<int16_t>((bytes + 512) / 1024);
  };
  // With numbers of up to five characters the text is 41 long and starts at column 20, so the
  // labels stand still as the totals grow.
  show_centred(kTotalsRow, platform::format("Old K: %5d   New K: %5d   Msgs: %5d",
                                            kilobytes(totals.old_bytes),
                                            kilobytes(totals.new_bytes),
                                            static_cast<int16_t>(totals.messages)));
}

void close_screen() {
  platform::screen_set_attribute(saved_attribute);
  platform::screen_move(1, kCloseRow);
}

void draw_start_screen() {
  open_screen();
  show_centred(kTitleRow, platform::format("Ornival %s", kVersion));
  show_centred(kCreditRow, kCredit);
  // Columns 15-66 and rows 6-22, which must fit around kInsideColumn and kInsideWidth. Drawn
  // before the labels, since its middle rows would blank them.
  draw_frame(15, 6, 52, 17);
  show_centred(7, "ACTION");
  show_centred(kActionRow, "Now Initializing");
  show_centred(10, "BASE NAME            Number/Total");
  show_centred(kBaseRow, "None");
  show_centred(13, "PROGRESS");
  show_centred(16, "STATUS");
  show_centred(kStatusRow, "OK");
  show_centred(19, "TOTALS");
}

void flush_screen() { platform::screen_flush(); }

void flush_screen_soon() { platform::screen_flush_soon(); }

void finish_screen() { platform::screen_finish(kCloseRow); }

}  // namespace packer
