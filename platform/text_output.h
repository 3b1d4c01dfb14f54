// Report and printout outputs: a text stream to a file or to the printer, written as the DOS
// programs wrote it, with every line end as CR LF.
//
// The names PRN and LPT1..LPT3 (any case) are the printer: opening one starts the print spooler
// `lp` from the PATH, without a shell, with the text on its standard input (PRINTER and LPDEST
// choose the printer). Closing waits for it, and a spooler that fails makes the close fail.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace platform {

struct TextOutput {
  std::FILE* stream = nullptr;
  pid_t spooler = -1;  // the lp process when the output is the printer
};

bool is_printer_name(std::string_view name);

// Opens `name` (the printer, or a file created or emptied) for writing; false when it cannot be.
bool open_text_output(TextOutput& out, std::string_view name);

// Writes text, turning each "\n" into CR LF. Write errors show when the output is closed.
void put_text(TextOutput& out, std::string_view text);

// Flushes and closes the output, and waits for the spooler: 0, or -1 when anything failed.
int close_text_output(TextOutput& out);

}  // namespace platform
