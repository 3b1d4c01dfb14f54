// Report and printout outputs: a text stream to a file, to the printer, to the console or to
// nowhere, written as the DOS programs wrote it, with every line end as CR LF.
//
// Names, in any case and with or without a closing colon, as under DOS:
//   PRN, LPT1..LPT3  the printer: opening one starts the print spooler `lp` from the PATH, without
//                    a shell, with the text on its standard input (PRINTER and LPDEST choose the
//                    printer). Closing waits for it, and a spooler that fails makes the close fail.
//   NUL              discards the text.
//   CON              standard output.
// Any other name is a file (a DOS path, or a POSIX path from its leading /), created or emptied;
// but never one of the BBS's own files (guarded_files.h), a directory, or a name that resolves
// to nothing. Such a name is refused before anything is created or emptied.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

struct TextOutput {
  std::FILE* stream = nullptr;  // nullptr for NUL
  pid_t spooler = -1;           // the lp process when the output is the printer
  bool console = false;         // CON: the stream is standard output
  std::string created;          // the host path of a file the open created
  int write_error = 0;          // errno of the first write that failed
  // After a failed open or close: the output as the failure line names it, and why.
  std::string what;
  std::string reason;
};

enum class Device { none, printer, nul, con };
// The device a name stands for (PRN, LPT1-LPT3, NUL, CON, any case, a colon or not), or none.
Device device_of(std::string_view name);
bool is_printer_name(std::string_view name);

// Opens `name` for writing; false when it cannot be, with out.what and out.reason set.
bool open_text_output(TextOutput& out, std::string_view name);

// Writes text, turning each "\n" into CR LF. Write errors show when the output is closed.
void put_text(TextOutput& out, std::string_view text);

// Flushes and closes the output, and waits for the spooler: 0, or -1 when anything failed (with
// out.what and out.reason set). A file that this output created and that could not be written
// whole is removed.
int close_text_output(TextOutput& out);

}  // namespace platform
