// A run as root on a board that belongs to another user takes that user's rights before it opens
// anything of the board, and keeps them to its end: the board's tree is the BBS's user's, and
// anything that user (or a program the BBS runs) planted there — a symbolic link to a file or a
// folder outside the board — then reaches only what that user could reach by itself. Opening,
// creating, writing and removing through such a link fail as they would for the BBS's user
// (EACCES), so no file outside the board is changed and none that user cannot read is copied in.
//
// The board's owner is the owner of the current directory, the BBS's main directory (the one that
// holds CONFIG.DAT). Its rights are taken as su(1) and runuser(1) take a user's: the user's own
// group and supplementary groups (initgroups(3)) when the system knows the user by name, else the
// directory's group alone; the groups before the user id; then a check that every user and group
// id is the owner's and that root cannot be taken back. A board that belongs to root, and a run
// that is not root's, keep the rights they have.
//
// Taken first thing, before any file is opened: the files the run creates are then the BBS's
// user's from the start (platform/file_owner.h asks who the process is at its first create).
#pragma once

#include "platform/failure.h"

namespace platform {

// When the effective user is root and the current directory belongs to another user, gives the
// process that user's user id, group id and supplementary groups for good. Nothing when they were
// taken or there was nothing to take; else the failure, about the current directory (its host
// path), in words that name the owner ("cannot take the rights of the board's owner (user 1000,
// group 1000): Operation not permitted"). After a failure the program must stop: it may hold
// some of the owner's ids and not others.
Failed take_board_owner_rights();

}  // namespace platform
