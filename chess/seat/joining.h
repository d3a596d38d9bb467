#pragma once
// Taking a seat in a shared game and keeping the record with the file, with
// no screen: opening (a player: creating) the game file, the joining rules
// under the record lock, the end messages, and the read-merge-write of a
// move or a leave. korvalux and the computer player both go through here.
#include <functional>
#include <cstdio>
#include <optional>

#include "chess/rules/endings.h"
#include "chess/seat/ends.h"
#include "chess/seat/shared_game.h"

namespace chess {

// Opens the game file named in g.run (a player creates it when missing),
// locks the record, makes a new game or applies the joining rules, writes
// the record when the user is let in (taking the presence lock) and
// unlocks. g.run must hold the arguments. Nothing when the user is in (a
// watcher always is, on a file that holds a game or none yet); else the
// end that refuses the start, with the file as it was found.
std::optional<End> open_and_join(SharedGame& g);

// Start-up: the record of a new game or of a join did not reach the file.
// Called with the record locked; puts the file back as start-up found it
// (`n` bytes read, the record `found`): a file made by this run is removed,
// an empty file is cut back to empty, a record is written back as it was.
// The presence lock is given up. Returns the end that refuses the start.
End undo_start_write(SharedGame& g, const GameRecord& found, long n, bool created);

// The frame of every end message: a rule, the banner, a rule.
void print_end_frame(std::FILE* out, const char* banner);
// The message of end `number`: its text with the game file name put in for
// "%s" (every control byte of the name shown as '?'), or the undefined-error
// line. false for the help end, whose pages each program prints itself.
bool print_end_message(std::FILE* out, int number, const char* game_file_name);

// --- the exchange, called with the record locked

// Reads the file's record into g.file_buffer; true when it is a whole game
// record. Whatever is not read keeps the buffer's previous bytes.
bool read_file_buffer(SharedGame& g);
// Leaving: the file's record with only the own presence "N" (a file that no
// longer holds a game record is left alone), then the presence lock goes.
// false when the file did not take the write.
bool write_leave(SharedGame& g, bool file_ok);
// A move or a restart in g.position.record, made from `entered_from`: the
// other player's name and presence are kept from the file, the record
// written and, once the file holds it, the history told. false when the
// file did not take the write.
// At the `first_try` of a pass, a file whose game moved on meanwhile (the
// other player restarted it, resigned or took a draw offer) takes nothing:
// the move or restart is dropped and true returned.
bool write_move(SharedGame& g, bool file_ok, const GameRecord& entered_from, bool first_try = true);
// A player's word on the game (resign, offer, accept or decline a draw),
// said against the file's record and ending (the file buffer): the file's
// record with the new ending block is written, and a game that ends by it
// is closed in the history. When the word changes nothing (the game is
// over, the offer is gone) nothing is written; *changed says which. The
// record in memory becomes the file's. false when the file did not take
// the write.
bool write_word(SharedGame& g, bool file_ok, Word word, bool* changed = nullptr);
// The ending of the record just read into g.position.record, from the block
// read with it (g.tail) or rebuilt; a block that turned stale or damaged
// is told through g.ending_block_note.
void take_ending(SharedGame& g);
// After the exchange: the file's record becomes the one in memory (a read
// that gives no whole game record keeps the previous one) and players whose
// copies died show as absent. `on_read` (when given) sees the record as read
// and the count read (-1 on failure) before that.
void read_back(SharedGame& g, const std::function<void(long)>& on_read = nullptr);

}  // namespace chess
