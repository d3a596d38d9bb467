#pragma once
// Every way the error routine can end korvalux: a name, the number the
// routine knows it by, its message and the program's exit code. A message
// holds "%s" where the game file name goes; an entry without a message
// prints "Undefined error: <number>" (and so does any number not listed).
#include <cstddef>

namespace chess {

enum class End {
  Help,             // wrong arguments: the help pages
  NoGameFile,       // a watcher names a file that does not exist
  NoLocks,          // the record cannot be locked at start-up
  GameInProgress,   // both players are already in
  NameInUse,        // a player of that name is in the game
  WrongColor,       // the name played the other colour last time
  ColorInUse,       // the chosen colour belongs to another player
  InvalidFileName,  // the file cannot be opened or created
  NotAGameFile,     // the file does not hold a game record
  NotWritten,       // the record of a new game or a join cannot be written
  RetryCount,       // the lock retries cannot be set
  StartUnlock,      // the record cannot be unlocked at start-up
  LoopLock,         // the turn loop cannot lock the record
  LoopUnlock,       // the turn loop cannot unlock the record
  SeatTaken,        // the drive dropped the player's presence lock and another copy took the seat
  DriveGone,        // the drive holding the file has not answered for a long time
  DriveDown,        // the file cannot be opened at start-up because its drive does not answer
  SeatHeld,         // the seat is free in the record, but a connection the drive lost holds its lock
};

struct EndEntry {
  End end;
  int number;
  const char* text;  // nullptr: the help pages (Help) or "Undefined error"
  int exit_code;
};

inline constexpr EndEntry kEnds[] = {
    {End::Help, 1, nullptr, 1},
    {End::NoGameFile, 2, "'%s' does not exist.\n", 1},
    {End::NoLocks, 3, "Locks not implemented in the drive where '%s' is.\n", 1},
    {End::GameInProgress, 4, "Game '%s' in progress.\n", 1},
    {End::NameInUse, 5, "Someone is playing '%s' using your name.\n", 1},
    {End::WrongColor, 6, "You must use the same color as the last time you played '%s'.\n", 1},
    {End::ColorInUse, 7,
     "The color you chose is in use by another player in the game '%s'.\n"
     "(if the two colors (B & W) are in use, this game is not for you)\n",
     1},
    {End::InvalidFileName, 8, "Invalid filename: '%s'.\n", 1},
    {End::NotAGameFile, 9, "'%s' is not a KORVALUX file.\n", 1},
    {End::NotWritten, 10, "'%s' cannot be written (is the disk full?).\n", 1},
    {End::SeatTaken, 11, "Your seat in '%s' was taken while the drive was away\n", 1},
    {End::DriveGone, 12, "The drive holding '%s' has not answered for two minutes.\n", 1},
    {End::DriveDown, 13, "The drive holding '%s' does not answer; try again when it is back.\n", 1},
    {End::SeatHeld, 14,
     "Your seat in '%s' is held for a connection the drive lost;\n"
     "it is free again when the drive drops that connection (on MooseFS, a minute or more).\n",
     1},
    {End::RetryCount, 20, nullptr, 1},
    {End::StartUnlock, 21, nullptr, 1},
    {End::LoopLock, 31, nullptr, 1},
    {End::LoopUnlock, 32, nullptr, 1},
};

// The exit code of a start whose screen cannot be opened: it is told on
// standard error with the reason, outside the error routine's frame.
inline constexpr int kNoScreenExitCode = 1;

constexpr const EndEntry& end_entry(End e) {
  for (const EndEntry& entry : kEnds)
    if (entry.end == e) return entry;
  return kEnds[0];
}

// The entry with this number, or nullptr.
constexpr const EndEntry* end_by_number(int number) {
  for (const EndEntry& entry : kEnds)
    if (entry.number == number) return &entry;
  return nullptr;
}

}  // namespace chess
