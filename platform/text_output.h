// Report and printout outputs: a text stream to a file, to the printer, to the console or to
// nowhere, with every line end written as CR LF, as DOS text files have them.
//
// Names, in any case and with or without a closing colon, as under DOS:
//   PRN, LPT1..LPT3  the printer: opening one starts the print spooler `lp` from the PATH, without
//                    a shell, with the text on its standard input (PRINTER and LPDEST choose the
//                    printer). Closing waits for it, and a spooler that fails makes the close fail.
//   NUL              discards the text.
//   CON              standard output: the exact bytes, but on a terminal whose locale is UTF-8
//                    (screen.h: locale_is_utf8) the text is shown as the terminal's characters
//                    (terminal_text).
// Trailing blanks of a device's name go, as DOS drops them ("NUL ", "PRN :").
// Any other name is a file (a DOS path, read as DOS reads it, or a POSIX path from its leading /:
// dos_path.h, answer_host_path), created or emptied; but never one of the BBS's own files
// (guarded_files.h), a directory, a name that resolves to nothing, or one that DOS would not take.
// Such a name is refused before anything is created or emptied.
// A failure to open, write or close an output, or of the spooler, is kept as a Failure (failure.h)
// made at the failing call: it names the output (the answer as typed, with the host path it
// resolved to when that differs; the printer's name; "standard output") and gives the reason.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace platform {

// An open output. Like File it is the only owner of what it opened: it can be moved, not copied,
// and going out of scope closes it quietly (its failure is then lost); close() says how the
// output ended. A TextOutput that is not open (a default one, or one whose open failed) takes
// no text and closes without failing.
class TextOutput {
 public:
  TextOutput() = default;
  TextOutput(TextOutput&& o) noexcept;
  TextOutput& operator=(TextOutput&& o) noexcept;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  ~TextOutput();

  bool is_open() const { return open_; }

  // Writes text, turning each "\n" into CR LF. Write errors show when the output is closed.
  void put(std::string_view text);

  // Flushes and closes the output, and waits for the spooler; false when anything failed (with
  // failure() set). A file that this output created and that could not be written whole is
  // removed. A closed output may be closed again.
  bool close();

  // After a failed open or close: the failure, as its call found it (warn(*failure()) says it);
  // otherwise nothing.
  const Failed& failure() const { return failure_; }

 private:
  friend TextOutput open_text_output(std::string_view name);
  // Keeps the failure of the call just made: `error` its errno (0: none), `reason` the program's
  // own words when they say more. False.
  bool fail(int error, std::string reason = {});
  bool start_spooler();
  bool open_file(std::string_view name);
  void write_out(std::string_view text);
  bool remove_created(const struct stat& written) const;

  bool open_ = false;
  std::FILE* stream_ = nullptr;  // nullptr for NUL
  pid_t spooler_ = -1;           // the lp process when the output is the printer
  bool console_ = false;         // CON: the stream is standard output
  bool glyphs_ = false;          // CON on a UTF-8 terminal: written through terminal_text()
  std::string created_;          // the host path of a file the open created
  int write_error_ = 0;          // errno of the first write that failed
  Failure subject_;              // the output as its failure names it (no reason)
  Failed failure_;               // the failure of the open or the close
};

// Code page 437 text as a UTF-8 terminal shows it: printable ASCII and the line and page controls
// (TAB, LF, CR, FF) as they are, every other byte (0x80-0xFF, DEL and the other control bytes,
// which would otherwise drive the terminal) as its code page 437 graphic in UTF-8.
std::string terminal_text(std::string_view cp437);

enum class Device { none, printer, nul, con };
// The device a name stands for (PRN, LPT1-LPT3, NUL, CON, any case, a colon or not), or none.
Device device_of(std::string_view name);
bool is_printer_name(std::string_view name);

// Opens `name` for writing. The output is not open when the name cannot be, with failure() saying
// why.
TextOutput open_text_output(std::string_view name);

}  // namespace platform
