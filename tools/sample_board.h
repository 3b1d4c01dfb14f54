// The sample board: a WWIV 4.xx main directory described as an image (every file's path below
// the main directory and its bytes), built with the fixture builder's layouts, and written out.
// The same image comes out on every run.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "tests/fixture/board.h"

namespace sample {

// Relative host path ("DATA/SUBS.DAT", "MSGS/GENERAL.DAT", "MSGS/LOCAL/7534") -> the file's bytes.
using BoardImage = std::map<std::string, fixture::Bytes>;

// The users of USER.LST, in record order from record 1; they also write the messages.
std::span<const fixture::User> sample_users();

// CONFIG.DAT, DIRS.DAT, CHAINS.DAT, GFILE.DAT and USER.LST.
void add_tables(BoardImage& image);
// SUBS.DAT, and each base's index file, body files and data file.
void add_message_bases(BoardImage& image);

BoardImage sample_board();

// Writes the image into `dir`, which must not exist yet or be empty (so that no BBS tree is ever
// written over). False, with the reason in `error`, when that or any write fails.
bool write_board(const std::filesystem::path& dir, const BoardImage& image, std::string& error);

}  // namespace sample
