#pragma once
// Every way mirlanto ends: the end numbers by name, and one table that gives
// each end with a message of its own its lines and its exit code. An end not
// in the table prints "Undefined error: <number>" and exits with
// kUndefinedEndExitCode.
namespace arena {

enum class End : int {
  Usage = 1,               // the argument count is not two
  NoPlayerFile = 2,        // the player file cannot be opened
  FileFull = 3,            // no whole free block is left
  OutOfMemory = 4,         // the player list does not fit the memory budget
  OutOfLives = 5,          // eaten with no life left
  HourPlayed = 6,          // the player's clock shows more than 59 minutes
  Won = 7,                 // the player's points passed the most a player can have
  GaveUp = 8,              // ESC, or a signal that asks the game to end
  NotTextScreen = 9,       // the screen is not 80 by 25 characters
  RetryCountRefused = 10,  // the sharing retry count could not be set
  NoLocks = 20,            // the lock of the first block fails
  LaterLockFailed = 21,    // the lock of a later block fails
  ScanUnlockFailed = 30,   // the unlock of a taken block during the scan fails
  ClaimUnlockFailed = 31,  // the unlock of the claimed block fails
  ClaimWriteFailed = 32,   // the write of the claimed block never gets through
  DriveLost = 41,          // the player file has failed for too long
  DriveHung = 42,          // the player left while a file call did not return
  BlockTaken = 43,         // another copy has the own block after the drive was away
  DriveDown = 44,          // the drive does not answer the claim
};

constexpr int number_of(End e) { return static_cast<int>(e); }

// The exit code of every end without a message of its own.
constexpr int kUndefinedEndExitCode = 88;

// The exit code of the ends that a failing drive brings about: the one of
// a player file that cannot be used.
constexpr int kDriveEndExitCode = 40;

struct EndEntry {
  End end;
  int exit_code;
  // The lines printed after the banner. Fields in braces are filled in from
  // the own block ({lives} {points} {minutes} {seconds}), with the farewell
  // line ({farewell}), with the arena's glyphs ({own_face} {own_left}
  // {own_right} {other_left} {other_right}) or with a line that gives the
  // size of a screen too small for the arena ({screen_size}; nothing when
  // the size is unknown or large enough), with the player file's name
  // ({file}) or with why the drive failed ({drive_error}).
  const char* text;
  // Raised before the terminal is taken: the screen is left as it is.
  bool before_terminal = false;
};

inline constexpr EndEntry kEnds[] = {
    {End::Usage, 50,
     "Usage: MIRLANTO <name> <f>\n\n"
     "<name> is your user id and <f> is your 'face' on the others screens.\n"
     "Try not to choose <name> or <f> already in use.\n\n"
     "This is a network game. You can enter and exit whenever you want.\n\n"
     "Use the arrows keys to control yourself (<ESC> to give up, <SPACE> for speed).\n\n"
     "<{own_face}> - You can't eat them    {own_left}{own_face}{own_right} - You can eat them.\n"
     "(f) - He can't eat you      {other_left}f{other_right} - He can eat you.\n",
     true},
    {End::NoPlayerFile, 40,
     "Error opening file 'MIRLANTO.DAT'.\n"
     "This file must exist in the current (shared) directory.\n"
     "You may create it using a text editor (larger than users*16).\n"
     "The value 08H must not exist in the beginning of each 16 byte block.\n"},
    {End::FileFull, 30, "Too much players. File 'MIRLANTO.DAT' too small.\n"},
    {End::OutOfMemory, 20, "Out of memory. There're too much players for your memory.\n"},
    {End::OutOfLives, 3,
     "Sorry, you're out of the game.\n"
     "You survived {minutes} minutes and {seconds} seconds.\n"
     "Now, rest in peace with {points} points.\n"},
    {End::HourPlayed, 2,
     "Too much time playing (1h). Take your {lives} lives, your {points} points and start working.\n"},
    {End::Won, 0,
     "Congratulations !!! ({lives} lives and {points} points in {minutes} minutes and {seconds} seconds)\n"
     "I thought it was impossible.\n"},
    {End::GaveUp, 1,
     "({lives} lives and {points} points in {minutes} minutes and {seconds} seconds)\n"
     "{farewell}\n"},
    {End::NotTextScreen, 13, "Video mode must be TEXT 80 X 25.\n{screen_size}", true},
    {End::NoLocks, 15, "Locks not implemented in this drive.\n"},
    {End::DriveLost, kDriveEndExitCode,
     "The drive of '{file}' has not answered for two minutes ({drive_error}).\n"
     "Your last moves and score were not written to it.\n"},
    {End::DriveHung, kDriveEndExitCode,
     "You left while the drive of '{file}' did not answer.\n"
     "Your last moves and score were not written to it.\n"},
    {End::BlockTaken, kDriveEndExitCode,
     "Your block in '{file}' was taken while the drive was away.\n"
     "Another player plays in it now; nothing of yours was written over it.\n"},
    {End::DriveDown, kDriveEndExitCode,
     "The drive of '{file}' does not answer ({drive_error}).\n"
     "Nothing was written to it; try again when it is back.\n"},
};

// The line added to an end's message when the own block could not be
// released: its place in the file still shows it in use.
inline constexpr char kUnreleasedLine[] = "Your block in file 'MIRLANTO.DAT' could not be released.\n";

// The farewell lines of End::GaveUp; the game's generator picks one.
inline constexpr const char* kFarewells[4] = {
    "Are you giving up, coward ?!?",
    "The BOSS is coming, I presume !!",
    "Are you sure I'm not a virus !?!",
    "If you touch any key I'll destroy all your data !!! (I'm joking)",
};

// The table's entry of an end; nullptr for an end without a message of its
// own.
constexpr const EndEntry* find_end(End e) {
  for (const EndEntry& entry : kEnds) {
    if (entry.end == e) return &entry;
  }
  return nullptr;
}

constexpr bool each_end_once() {
  for (const EndEntry& entry : kEnds) {
    if (find_end(entry.end) != &entry) return false;
  }
  return true;
}
static_assert(each_end_once(), "an end stands twice in kEnds");

// The exit code of an end.
constexpr int exit_code_of(End e) {
  const EndEntry* entry = find_end(e);
  return entry != nullptr ? entry->exit_code : kUndefinedEndExitCode;
}

}  // namespace arena
