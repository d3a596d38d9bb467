#pragma once
// What a copy learns between its reads of the game file: word from the file
// watch that another copy wrote, a look at the other player while this
// player is on turn, the window title and the call for attention when the
// turn comes.
#include <string>

#include "chess/play/korvalux.h"

namespace chess {

// Sets up the file watch on the game file (unless one is already there)
// and lets it wake the waits.
void watch_game_file(Korvalux& k);
// True when the file changed since the last call; the notices are taken.
bool game_file_changed(Korvalux& k);

// While the player on turn chooses a move, the waits of move entry look at
// the file every poll period and whenever it changes, and show the other
// player's coming, going or going stale in the panel. Nothing else of the
// record in memory changes; the move's write merges from the file as ever.
void begin_turn_watch(Korvalux& k);
void end_turn_watch(Korvalux& k);
// One such look: reads the record under a lock asked for once (a held
// record waits for the next look), takes the other colour's name and
// presence into the record and the save buffer, and redraws them.
void look_at_other_player(Korvalux& k);

// The window title: the file, the role and whose move it is, e.g.
// "g.kvx - White (Anna) - your move" or "g.kvx - watching - Black to move".
std::string window_title(const Korvalux& k);
// After a pass has drawn: the title, and a call for attention when the
// turn has just come to this player.
void show_title_and_turn(Korvalux& k);

}  // namespace chess
