// The text screen: the 80x25 model, its drawing on a terminal with ECMA-48 sequences, the final
// plain-text dump elsewhere, and the code page 437 glyph tables for UTF-8 and ASCII.
#include "platform/screen.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/retrying.h"

namespace platform {
namespace {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kNormalAttribute;
};

constexpr int kCells = kScreenColumns * kScreenRows;
constexpr int kUnknown = -1;  // a terminal cell, cursor position or attribute we do not know

// The model.
std::array<Cell, kCells> cells;
int cursor_column = 1;
int cursor_row = 1;
uint8_t attribute = kNormalAttribute;

// Where the drawing goes.
int device_fd = -1;
bool device_terminal = false;
bool device_utf8 = false;
bool started = false;
bool finished = false;

// What the terminal shows: per cell char | attr << 8, or kUnknown; its cursor and SGR state.
std::array<int, kCells> shown;
int shown_column = kUnknown;
int shown_row = kUnknown;
int shown_attr = kUnknown;
bool erase_pending = false;
uint8_t erase_attr = kNormalAttribute;  // the attribute the model was cleared in
// Rows with a cell changed since the last flush; the others are shown as the model holds them.
std::array<bool, kScreenRows> row_changed;

// screen_flush_soon() sends at most once per frame time; the time of the last sending
// (CLOCK_MONOTONIC, nanoseconds), kNeverSent before the first.
constexpr int64_t kFrameNanoseconds = 50'000'000;
constexpr int64_t kNeverSent = INT64_MIN;
int64_t last_sent = kNeverSent;

// Code page 437 to Unicode: the graphics of the control codes 0x00-0x1F, then 0x80-0xFF.
constexpr std::array<uint16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr uint16_t kDeleteGlyph = 0x2302;  // 0x7F
constexpr std::array<uint16_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

uint16_t unicode_of(uint8_t byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte >= 0x80) return kHighGlyphs[byte - 0x80];
  return byte;
}

// Code page 437 to ASCII: the box-drawing block 0xB3-0xDA as + - |, blanks as a space.
char ascii_of(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x00 || byte == 0xFF) return ' ';
  if (byte == 0xB3 || byte == 0xBA) return '|';
  if (byte == 0xC4 || byte == 0xCD) return '-';
  if (byte >= 0xB4 && byte <= 0xDA) return '+';
  return '?';
}

std::string utf8_of(uint16_t code) {
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | (code >> 6));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (code >> 12));
    s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

struct GlyphTables {
  std::array<std::string, 256> utf8;
  std::array<char, 256> ascii;
};

const GlyphTables& glyph_tables() {
  static const GlyphTables tables = [] {
    GlyphTables t;
    for (int b = 0; b < 256; ++b) {
      t.utf8[b] = utf8_of(unicode_of(static_cast<uint8_t>(b)));
      t.ascii[b] = ascii_of(static_cast<uint8_t>(b));
    }
    return t;
  }();
  return tables;
}

int index_of(int column, int row) { return (row - 1) * kScreenColumns + (column - 1); }

bool on_screen(int column, int row) {
  return column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
}

void scroll_up() {
  std::copy(cells.begin() + kScreenColumns, cells.end(), cells.begin());
  std::fill(cells.end() - kScreenColumns, cells.end(), Cell{' ', attribute});
  row_changed.fill(true);
}

void put_cell(uint8_t ch) {
  Cell& cell = cells[index_of(cursor_column, cursor_row)];
  if (cell.ch != ch || cell.attr != attribute) {
    cell = Cell{ch, attribute};
    row_changed[cursor_row - 1] = true;
  }
  if (++cursor_column <= kScreenColumns) return;
  cursor_column = 1;
  if (++cursor_row <= kScreenRows) return;
  scroll_up();
  cursor_row = kScreenRows;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// --- Drawing on a terminal ---

void append_number(std::string& out, int n) { out += std::to_string(n); }

void append_cursor(std::string& out, int column, int row) {
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
}

// PC colour numbers (black, blue, green, cyan, red, magenta, brown, grey) to SGR colour numbers.
constexpr std::array<int, 8> kSgrColour = {0, 4, 2, 6, 1, 5, 3, 7};

void append_attribute(std::string& out, uint8_t attr) {
  const bool bright = (attr & 0x08) != 0;
  out += "\x1b[0;";
  append_number(out, (bright ? 90 : 30) + kSgrColour[attr & 0x07]);
  out += ';';
  append_number(out, 40 + kSgrColour[(attr >> 4) & 0x07]);
  if (attr & 0x80) out += ";5";
  out += 'm';
}

constexpr std::string_view kNormalSgr = "\x1b[0m";

// The sequences that bring the terminal to the model, in order: a pending erase, the changed
// cells, the cursor; normal attributes at the end, so the terminal is sane between flushes.
std::string pending_changes() {
  std::string out;
  if (erase_pending) {
    append_attribute(out, erase_attr);
    out += "\x1b[2J";
    shown.fill(kUnknown);
    shown_attr = erase_attr;
    erase_pending = false;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!row_changed[row - 1]) continue;
    row_changed[row - 1] = false;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell cell = cells[index_of(column, row)];
      const int value = cell.ch | (cell.attr << 8);
      int& on_terminal = shown[index_of(column, row)];
      if (on_terminal == value) continue;
      if (shown_column != column || shown_row != row) append_cursor(out, column, row);
      if (shown_attr != cell.attr) append_attribute(out, cell.attr);
      out += cp437_glyph(cell.ch, device_utf8);
      on_terminal = value;
      shown_attr = cell.attr;
      shown_row = row;
      shown_column = column + 1;
      // After the last column the terminal waits to wrap; place the cursor afresh.
      if (shown_column > kScreenColumns) shown_row = shown_column = kUnknown;
    }
  }
  if (shown_column != cursor_column || shown_row != cursor_row) {
    append_cursor(out, cursor_column, cursor_row);
    shown_column = cursor_column;
    shown_row = cursor_row;
  }
  if (shown_attr != kUnknown) {
    out += kNormalSgr;
    shown_attr = kUnknown;
  }
  return out;
}

void send(std::string_view out) {
  if (out.empty() || device_fd < 0) return;
  if (device_fd == STDOUT_FILENO) console_flush();
  while (!out.empty()) {
    const ssize_t n = retrying([&] { return ::write(device_fd, out.data(), out.size()); });
    if (n <= 0) {
      // On standard output, the end of the program tells it (console.h).
      if (device_fd == STDOUT_FILENO) note_standard_output_failure(n < 0 ? errno : 0);
      return;
    }
    out.remove_prefix(static_cast<size_t>(n));
  }
}

int64_t monotonic_nanoseconds() {
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string plain_text_screen() {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    out += screen_row_text(row, device_utf8);
    out += '\n';
  }
  return out;
}

}  // namespace

void screen_start(int fd, bool terminal, bool utf8) {
  cells.fill(Cell{});
  cursor_column = cursor_row = 1;
  attribute = kNormalAttribute;
  device_fd = fd;
  device_terminal = terminal;
  device_utf8 = utf8;
  started = true;
  finished = false;
  shown.fill(kUnknown);
  shown_column = shown_row = shown_attr = kUnknown;
  erase_pending = false;
  row_changed.fill(true);
  last_sent = kNeverSent;
}

// Kinds of terminal (TERM, up to a "-" or the end) that take ECMA-48 cursor positions, erases and
// colours.
constexpr std::string_view kDrawingTerminals[] = {
    "xterm", "screen", "tmux", "vt100", "vt102", "vt220", "vt320", "vt420", "vt520", "linux",
    "rxvt", "urxvt", "konsole", "gnome", "vte", "putty", "alacritty", "kitty", "foot", "st",
    "wezterm", "iterm", "iterm2", "ansi", "cygwin", "mintty", "msys", "eterm", "terminator",
    "contour", "ghostty", "cons25", "pcansi", "scoansi", "interix", "mlterm", "kterm", "aterm",
};

bool terminal_can_show_screen(const char* term, int columns, int rows) {
  if (term == nullptr) return false;
  std::string_view kind(term);
  kind = kind.substr(0, kind.find('-'));
  std::string lower(kind);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (std::find(std::begin(kDrawingTerminals), std::end(kDrawingTerminals), lower) ==
      std::end(kDrawingTerminals))
    return false;
  // A size of 0 is a terminal that does not know its own (a serial line): taken as 80x25.
  if (columns == 0 && rows == 0) return true;
  return columns >= kScreenColumns && rows >= kScreenRows;
}

void screen_start_on_stdout() {
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (terminal) {
    struct winsize ws{};
    const bool sized = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0;
    terminal = terminal_can_show_screen(std::getenv("TERM"), sized ? ws.ws_col : 0,
                                        sized ? ws.ws_row : 0);
  }
  screen_start(STDOUT_FILENO, terminal, locale_is_utf8());
}

bool screen_started() { return started; }

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return contains_ignoring_case(value, "utf-8") || contains_ignoring_case(value, "utf8");
  }
  return false;
}

void screen_move(int column, int row) {
  cursor_column = std::clamp(column, 1, kScreenColumns);
  cursor_row = std::clamp(row, 1, kScreenRows);
}

int screen_column() { return cursor_column; }
int screen_row() { return cursor_row; }
void screen_set_attribute(uint8_t attr) { attribute = attr; }
uint8_t screen_attribute() { return attribute; }

uint8_t screen_attribute_under_cursor() {
  return cells[index_of(cursor_column, cursor_row)].attr;
}

void screen_write(std::string_view text) {
  for (char c : text) put_cell(static_cast<uint8_t>(c));
}

void screen_clear() {
  cells.fill(Cell{' ', attribute});
  cursor_column = cursor_row = 1;
  erase_pending = true;
  erase_attr = attribute;
  row_changed.fill(true);
}

uint8_t screen_char_at(int column, int row) {
  return on_screen(column, row) ? cells[index_of(column, row)].ch : ' ';
}

uint8_t screen_attr_at(int column, int row) {
  return on_screen(column, row) ? cells[index_of(column, row)].attr : 0;
}

std::string screen_row_bytes(int row) {
  std::string s;
  for (int column = 1; column <= kScreenColumns; ++column)
    s += static_cast<char>(screen_char_at(column, row));
  return s;
}

std::string screen_row_text(int row, bool utf8) {
  std::string s;
  for (int column = 1; column <= kScreenColumns; ++column)
    s += cp437_glyph(screen_char_at(column, row), utf8);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string_view cp437_glyph(uint8_t byte, bool utf8) {
  const GlyphTables& t = glyph_tables();
  return utf8 ? std::string_view(t.utf8[byte]) : std::string_view(&t.ascii[byte], 1);
}

void screen_flush() {
  if (!started || finished || !device_terminal) return;
  const std::string out = pending_changes();
  if (out.empty()) return;
  send(out);
  last_sent = monotonic_nanoseconds();
}

void screen_flush_soon() {
  if (!started || finished || !device_terminal) return;
  if (last_sent != kNeverSent && monotonic_nanoseconds() - last_sent < kFrameNanoseconds) return;
  screen_flush();
}

void screen_finish(int prompt_row) {
  if (!started || finished) return;
  finished = true;
  if (!device_terminal) {
    send(plain_text_screen());
    return;
  }
  // Every flush leaves the terminal in normal attributes, so the erase is in normal colours.
  std::string out = pending_changes();
  const int row = std::clamp(prompt_row, 1, kScreenRows);
  if (shown_column != 1 || shown_row != row) append_cursor(out, 1, row);
  out += "\x1b[J";
  send(out);
}

}  // namespace platform
