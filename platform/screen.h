// The 80x25 colour text screen: one in-memory model (a code page 437 character and an attribute
// per cell, a cursor, the current attribute) that every screen operation writes, and its drawing.
//
// Drawing. On a terminal that can show the screen, screen_flush() sends the cells that changed
// since the last flush as ECMA-48 sequences (cursor positions, SGR colours, erase) in one write;
// screen_flush_soon() does the same at most twenty times a second, so that a run stepping through
// thousands of messages sends a frame now and then rather than one per step. The terminal's own
// screen is used as it is, not an alternate buffer, so what was drawn stays on display after the
// program.
// Elsewhere (a pipe, a file, a nightly job's log, and a terminal that cannot show it: TERM unset,
// "dumb" or of a kind unknown here, or a window smaller than 80x25) nothing is drawn during the
// run, and
// screen_finish() writes the final screen as 25 lines of plain text, trailing blanks removed,
// LF line ends. Glyphs come out in the locale's encoding: under UTF-8 the code page 437 graphic of
// every byte (control bytes included, so a text always stays on its row); otherwise ASCII, with
// + - | for the box-drawing characters and '?' for any other byte outside 32..126.
//
// Attribute byte, as on the PC: bits 0-3 foreground colour (bit 3 bright), bits 4-6 background
// colour, bit 7 blink. 0x1E is yellow on blue, 0x07 light grey on black.
//
// Positions are 1-based: column 1, row 1 is the top left corner. Text wraps from column 80 to
// column 1 of the next row; past the bottom-right cell the screen scrolls up one row, as the DOS
// console does, the new bottom row blank in the current attribute. A move outside the screen is
// brought to its nearest edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr uint8_t kNormalAttribute = 0x07;

// Starts the screen: the model blank (spaces in kNormalAttribute), the cursor at (1,1), the
// attribute kNormalAttribute. Drawing goes to `fd` (-1: nowhere) as a terminal or as plain text,
// with glyphs in UTF-8 or ASCII.
void screen_start(int fd, bool terminal, bool utf8);
// The same on standard output: drawn as on a terminal when it is one that can show the screen
// (below), UTF-8 per the locale.
void screen_start_on_stdout();
// True when a terminal of kind `term` (TERM; nullptr when unset) with a window of `columns` x
// `rows` (0 x 0 when the size is not known) can show the screen: a kind that takes ECMA-48
// cursor positions and colours, and a window of at least 80x25.
bool terminal_can_show_screen(const char* term, int columns, int rows);
bool screen_started();

// True when the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8 ("UTF-8"/"utf8", any case).
bool locale_is_utf8();

void screen_move(int column, int row);
int screen_column();
int screen_row();
void screen_set_attribute(uint8_t attribute);
uint8_t screen_attribute();
// The attribute of the cell under the cursor.
uint8_t screen_attribute_under_cursor();
// Writes each byte as one cell at the cursor in the current attribute, advancing the cursor.
void screen_write(std::string_view text);
// Every cell a space in the current attribute; the cursor at (1,1).
void screen_clear();

// Reading the model. Positions outside the screen read as a space in attribute 0.
uint8_t screen_char_at(int column, int row);
uint8_t screen_attr_at(int column, int row);
// The row's 80 bytes as stored.
std::string screen_row_bytes(int row);
// The row as plain text in the given encoding, trailing blanks removed.
std::string screen_row_text(int row, bool utf8);

// How one code page 437 byte is shown in the given encoding.
std::string_view cp437_glyph(uint8_t byte, bool utf8);

// On a terminal: sends what changed since the last flush. Otherwise does nothing.
void screen_flush();
// The same, but at most once a frame (50 ms of CLOCK_MONOTONIC) since the last sending: for a
// caller that changes the screen many times a second, where only the latest frame matters. What
// it holds back goes with a later flush; screen_flush() and screen_finish() always send it all.
void screen_flush_soon();
// The end of the drawing; later calls do nothing. On a terminal: the last changes, normal
// attributes (SGR 0), the cursor at column 1 of `prompt_row` and the terminal erased from there
// down, so the shell's prompt comes below what was drawn above that row. Otherwise: the final
// screen as plain text.
void screen_finish(int prompt_row);

}  // namespace platform
