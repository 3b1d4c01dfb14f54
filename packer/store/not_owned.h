// The files a run created that could not be given the owner, group or mode they were made for
// (platform/file_owner.h): the message store, its data files and the pack journal say so here as
// they create them, below the run's notes (run_notes.h), which tell it once, after the run's
// other lines, naming the first such file and how many more there were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_owner.h"

namespace packer {

// A file the run created (`dos_path`) for the owner, group and mode `like`, and how giving it them
// went: nothing is kept when it went well.
void note_not_owned(std::string_view dos_path, const platform::FileOwner& like,
                    const platform::Owned& owned);

// The first file not given its owner, and why ("FILE: could not be given ..."), empty when every
// file was; how many more there were.
const std::string& first_not_owned();
size_t more_not_owned();
// Forgets them (a new run starts, or they have been told).
void clear_not_owned();

}  // namespace packer
