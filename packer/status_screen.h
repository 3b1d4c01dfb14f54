// The packer's status screen: the title, the framed panel with its five labelled areas (action,
// base, progress, status, totals) on the 80x25 text screen, and the only way the rest of the
// packer writes to it. Positions are 1-based: column 1, row 1 is the top left corner.
//
//   row  2  title "Ornival 2.2", centred          row 13  "PROGRESS"
//   row  4  credit line, centred                  row 14  progress row: fifty dots, columns 16-65
//   rows 6-22  frame, columns 15-66               row 16  "STATUS"
//   row  7  "ACTION"                              row 17  status row
//   row  8  action row                            row 18  a stop's file and reason
//   row 10  "BASE NAME            Number/Total"   row 19  "TOTALS"
//   row 11  base row                              row 20  totals row
#pragma once

#include <string>
#include <string_view>

#include "packer/pack_totals.h"
#include "platform/failure.h"

namespace packer {

inline constexpr int kActionRow = 8;
inline constexpr int kBaseRow = 11;
inline constexpr int kProgressRow = 14;
inline constexpr int kStatusRow = 17;
inline constexpr int kStatusDetailRow = 18;  // a stop's file and reason
inline constexpr int kTotalsRow = 20;

// Remembers the attribute in force, sets yellow on blue (0x1E) and clears the screen.
void open_screen();
// A single-line box with its top-left corner at (column, row).
void draw_frame(int column, int row, int width, int height);
// Clears columns 16-65 of the row, then writes text centred at column (80 - length) / 2 + 1.
void show_centred(int row, std::string_view text);
// A stop's detail, on the row below the status row (which keeps the stop's own text): what the
// stop failed on, as far as the inside of the frame (50 columns) holds it, a text cut short ending
// in "..."; nothing for an empty one.
void show_stop_detail(std::string_view detail);
// What a failure was about, for that row: the file as the BBS names it and the reason.
std::string failure_detail(const platform::Failure& failure);
// Writes one character at a position.
void put_glyph(int column, int row, char glyph);
// The totals row: old and new kilobytes (nearest, halves up) and messages, as 16-bit numbers.
void show_totals(const PackTotals& totals);
// Restores the remembered attribute and puts the cursor at column 1, row 23.
void close_screen();

// The start of the run: open_screen, the title, credit, frame and the labels with their first
// texts ("Now Initializing", "None", "OK").
void draw_start_screen();

// Sends what changed since the last call to the terminal (when there is one). The run calls it
// at each step of a base, at every note and stop, and at the end.
void flush_screen();
// The same at most twenty times a second (platform::screen_flush_soon): the run calls it once per
// message, where only the latest frame matters to whoever watches. A pause at a test point
// (pack_points.h) sends what it held back.
void flush_screen_soon();

// The end of the program, normal or at an error stop: when standard output is not a terminal,
// writes the final screen there as 25 lines of plain text.
void finish_screen();

}  // namespace packer
