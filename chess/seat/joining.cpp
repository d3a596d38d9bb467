#include "chess/seat/joining.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "chess/rules/endings.h"
#include "chess/seat/record_io.h"

namespace chess {

namespace {

constexpr int kRetries = 10;
constexpr int kRetryPause = 5;
// How long a start waits for a record lock that another copy holds.
constexpr std::chrono::milliseconds kStartLockPatience{3000};
constexpr std::chrono::milliseconds kStartLockPause{50};
// How often a start opens the file anew when it was removed while the start
// waited for its lock.
constexpr int kStartOpenAttempts = 3;
// The width of the rules around the banner.
constexpr int kRuleWidth = 78;

// The joining rules for a player on a valid record. Returns nothing when
// the player is let in (the record then says so), else the end that refuses
// the player. A name found in the record decides over a full game.
std::optional<End> join(SharedGame& k) {
  GameRecord& r = k.position.record;
  std::optional<End> refusal;
  bool decided = false;
  if (r.present[0] == 'Y' && r.present[1] == 'Y') {
    refusal = End::GameInProgress;
    decided = true;
  }
  for (int c = 0; c < 2; ++c) {
    if (!name_equals(r.player_name[c], k.run.own_name)) continue;
    decided = true;
    if (r.present[c] == 'Y') {
      refusal = End::NameInUse;
    } else if (k.run.own_color != c) {
      refusal = End::WrongColor;
    } else {
      r.present[c] = 'Y';
      refusal.reset();
    }
  }
  if (!decided) {
    char(&field)[9] = r.player_name[k.run.own_color];
    if (field[0] == '\0') {
      std::memcpy(field, k.run.own_name, sizeof field);
      r.present[k.run.own_color] = 'Y';
    } else {
      refusal = End::ColorInUse;
    }
  }
  return refusal;
}

// The presence lock of a player just let in, taken while the record is
// still locked, so that no other start can find the "Y" without it. Busy
// while the record shows the seat free (no "Y" of a live copy) means no
// player holds it but a connection the drive lost (a network client that
// died, whose locks the drive keeps until it drops its session): the seat
// frees then.
std::optional<End> take_presence(SharedGame& k) {
  switch (hold_presence(k)) {
    case platform::SharedFile::LockResult::Taken: return std::nullopt;
    case platform::SharedFile::LockResult::Busy: return End::SeatHeld;
    default: return End::NoLocks;
  }
}

// The start-up lock of the record. A copy stopped while it holds the lock
// (a suspended process, a stalled network client) makes the lock busy, not
// missing: the start waits for it a few seconds before it gives up. A drive
// without locks fails at once.
bool lock_at_start(SharedGame& k) {
  const auto give_up = std::chrono::steady_clock::now() + kStartLockPatience;
  for (;;) {
    const auto result = k.game_file->acquire(0, kRecordSize);
    if (result == platform::SharedFile::LockResult::Taken) return true;
    if (result != platform::SharedFile::LockResult::Busy || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kStartLockPause);
  }
}

// Whether an open failed because the drive does not answer (a server
// restarted or gone, a dead network client), not because of the name: an
// I/O error or a lock error stays the file's.
bool drive_down(int err) { return platform::SharedFile::drive_error(err) && err != EIO && err != ENOLCK; }

void put_rule(std::FILE* out) {
  for (int i = 0; i < kRuleWidth; ++i) std::fputc('+', out);
}

// The game file name as the user typed it, with every control character
// (C0 and DEL) shown as '?': a name from a shell glob in a shared folder may
// hold escape sequences that would drive the user's terminal.
void put_file_name(std::FILE* out, const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    std::fputc(byte < 0x20 || byte == 0x7F ? '?' : byte, out);
  }
}

}  // namespace

void take_ending(SharedGame& k) {
  BlockState state = BlockState::Absent;
  const bool moved = record_tie(k.ending_of) != record_tie(k.position.record);
  k.position.ending = settle_ending(k.ending_of, k.position.ending, k.position.record, k.tail, k.tail_len, &state);
  k.ending_of = k.position.record;
  // A block that stays stale or damaged is told once, when it turns so.
  if ((state == BlockState::Stale || state == BlockState::Damaged) && state != k.block_state) {
    if (state == BlockState::Stale) k.other_copy_older = true;
    k.ending_block_note(state);
  }
  // The other player's move came with a block: that copy keeps it.
  if (state == BlockState::Valid && moved && (k.position.record.turn & 1) == (k.run.own_color & 1))
    k.other_copy_older = false;
  k.block_state = state;
}

std::optional<End> open_and_join(SharedGame& k) {
  const bool player = k.run.play_mode == 'P';
  bool created = false;  // this run made the file
  for (int attempt = 1;; ++attempt) {
    if (player) {
      k.game_file = platform::SharedFile::open_or_create(k.run.game_file_name, &created);
      if (!k.game_file) return drive_down(errno) ? End::DriveDown : End::InvalidFileName;
    } else {
      k.game_file = platform::SharedFile::open(k.run.game_file_name, platform::SharedFile::Access::ReadOnly);
      if (!k.game_file) return drive_down(errno) ? End::DriveDown : End::NoGameFile;
    }
    if (!k.game_file->set_retry_count(kRetries, kRetryPause)) return End::RetryCount;

    if (!lock_at_start(k)) return End::NoLocks;
    // A start that made the file and could not write its game removes the
    // file again, while it holds the lock this copy waited for: the name is
    // then opened anew instead of playing in a file nobody can find.
    if (attempt >= kStartOpenAttempts || k.game_file->named_by(k.run.game_file_name)) break;
  }

  const long n = read_record(k);
  const GameRecord found = k.position.record;  // put back when the start's write fails
  std::optional<End> refusal;
  if (player && n == 0) {
    init_new_game(k.position.record, k.run.own_color, k.run.own_name);
    k.position.ending = fresh_ending(k.position.record);
    k.ending_of = k.position.record;
    refusal = take_presence(k);
    // A new game's file holds its ending block from the start.
    if (!refusal && !write_record_and_ending(k)) refusal = undo_start_write(k, found, n, created);
  }
  // A record whose side to move is neither White nor Black cannot be
  // played on: it counts as no game file at all.
  const bool valid = is_game_record(k.position.record, n) && k.position.record.turn <= 1;
  if (valid && n != 0 && !(player && n == 0)) {
    // The block after the record, when it belongs to this record; else the
    // ending is rebuilt from the position (and the block was not trusted).
    Ending e;
    k.block_state = decode_ending(k.tail, k.tail_len, k.position.record, e);
    k.position.ending = k.block_state == BlockState::Valid ? e : fresh_ending(k.position.record);
    k.ending_of = k.position.record;
  }
  if (player && valid) {
    // A player left "Y" by a copy that died is not in the game. The other
    // colour's byte is written back as it was: only the own presence is
    // this copy's to change, and readers see through a stale "Y" anyway.
    GameRecord& r = k.position.record;
    const int other = 1 - (k.run.own_color & 1);
    const char other_present = r.present[other];
    drop_stale_presence(k, r);
    refusal = join(k);
    r.present[other] = other_present;
    if (!refusal) refusal = take_presence(k);
    if (!refusal && !write_record(k)) refusal = undo_start_write(k, found, n, created);
  } else if (valid) {
    drop_stale_presence(k, k.position.record);  // what a watcher shows first
  }

  // Every message comes after the unlock, so no refused start leaves the
  // record locked. A player let in whose start ends here after all is taken
  // out of the file again: the lock is still held.
  if (!k.game_file->unlock(0, kRecordSize)) {
    if (player && !refusal && (n == 0 || valid)) undo_start_write(k, found, n, created);
    return End::StartUnlock;
  }
  if (n != 0 && !valid) return End::NotAGameFile;
  return refusal;
}

End undo_start_write(SharedGame& k, const GameRecord& found, long n, bool created) {
  if (n == kRecordSize) {
    write_record_from(k, found);
  } else if (!(created && k.game_file->remove_name(k.run.game_file_name))) {
    k.game_file->truncate(0);  // an empty file found, or one that cannot be removed
  }
  release_presence(k);
  return End::NotWritten;
}

void print_end_frame(std::FILE* out, const char* banner) {
  std::fputs("\n", out);
  put_rule(out);
  std::fputs("\n\n", out);
  std::fputs(banner, out);
  std::fputs("\n\n", out);
  put_rule(out);
  std::fputs("\n\n", out);
}

bool print_end_message(std::FILE* out, int number, const char* game_file_name) {
  const EndEntry* entry = end_by_number(number);
  if (entry != nullptr && entry->end == End::Help) return false;
  if (entry == nullptr || entry->text == nullptr) {
    std::fprintf(out, "Undefined error: %d\n", number);
    return true;
  }
  for (const char* t = entry->text; *t != '\0'; ++t) {
    if (t[0] == '%' && t[1] == 's') {
      put_file_name(out, game_file_name);
      ++t;
    } else {
      std::fputc(*t, out);
    }
  }
  return true;
}

bool read_file_buffer(SharedGame& k) {
  const long n = read_record_into(k, k.file_buffer, k.file_tail, k.file_tail_len);
  const bool ok = is_game_record(k.file_buffer, n);
  if (ok) k.file_ending = settle_ending(k.ending_of, k.position.ending, k.file_buffer, k.file_tail, k.file_tail_len);
  return ok;
}

bool write_leave(SharedGame& k, bool file_ok) {
  bool written = true;
  if (file_ok) {
    k.position.record = k.file_buffer;
    k.position.record.present[k.run.own_color & 1] = 'N';
    written = write_record(k);
  }
  if (written) release_presence(k);
  return written;
}

bool write_move(SharedGame& k, bool file_ok, const GameRecord& entered_from, bool first_try) {
  const int own = k.run.own_color & 1;
  const int other = 1 - own;
  // The ending the move is made from: the file's, when it holds the game.
  Ending from = k.position.ending;
  if (file_ok) {
    // (Only at the first try: after a write that failed, the file may hold
    // a part of this copy's own move.)
    if (first_try &&
        (record_tie(k.file_buffer) != record_tie(entered_from) || (k.file_ending.over() && !from.over()))) {
      // The game moved on without this copy while it chose (the other
      // player restarted it), or it ended (the other player resigned or
      // took a draw offer): the move or restart is dropped, nothing is
      // written, and the file's game is read back.
      k.position.record = k.file_buffer;
      return true;
    }
    from = k.file_ending;
    k.position.record.present[other] = k.file_buffer.present[other];
    copy_name_field(k.position.record.player_name[other], k.file_buffer.player_name[other]);
  }
  const Ending before_ending = from;
  // A finished game is restarted; any other change is a move.
  k.position.ending =
      from.over() ? fresh_ending(k.position.record) : ending_after_move(from, entered_from, k.position.record, own);
  k.ending_of = k.position.record;
  const bool written = write_record_and_ending(k);
  // Still under the record lock, and only when the record reached the
  // file: the history gets the same move.
  if (written) note_in_history(k, entered_from, &before_ending);
  return written;
}

bool write_word(SharedGame& k, bool file_ok, Word word, bool* changed) {
  if (changed != nullptr) *changed = false;
  if (!file_ok) return true;  // no game in the file to say anything about
  const GameRecord before = k.file_buffer;
  const Ending before_ending = k.file_ending;
  Ending e = k.file_ending;
  k.position.record = k.file_buffer;
  k.position.ending = k.file_ending;
  k.ending_of = k.file_buffer;
  if (!apply_word(e, k.file_buffer, k.run.own_color & 1, word)) return true;
  k.position.ending = e;
  const bool written = write_record_and_ending(k);
  if (!written) {
    k.position.ending = before_ending;
    return false;
  }
  if (changed != nullptr) *changed = true;
  if (e.over()) note_in_history(k, before, &before_ending);
  return true;
}

void read_back(SharedGame& k, const std::function<void(long)>& on_read) {
  const GameRecord before = k.position.record;
  const long n = read_record(k);
  if (on_read) on_read(n);
  if (n != 0 && !is_game_record(k.position.record, n)) {
    k.position.record = before;
  } else if (n != 0) {
    take_ending(k);
  }
  // A player whose copy died shows as absent: at most one lock query per
  // colour, whatever else the pass did.
  drop_stale_presence(k, k.position.record);
}

}  // namespace chess
