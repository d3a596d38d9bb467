#include "chess/play/file_news.h"

#include <algorithm>
#include <cstring>

#include "chess/display/display.h"
#include "chess/play/game_end.h"
#include "chess/play/turn_loop.h"
#include "chess/play/write_failure.h"
#include "chess/rules/rules.h"
#include "chess/seat/record_io.h"

namespace chess {

namespace {

const char* colour_word(int colour) { return colour == 0 ? "White" : "Black"; }

}  // namespace

void watch_game_file(Korvalux& k) {
  if (!k.watch) k.watch = platform::watch_file_changes(k.run.game_file_name);
  if (k.watch) k.display.pc->set_wake_fd(k.watch->fd());
}

bool game_file_changed(Korvalux& k) {
  k.display.pc->take_wake();  // arms the wake again before the notices go
  return k.watch && k.watch->take_change();
}

bool looks_at_file(const Korvalux& k) { return looks_at(k.game_file.get()); }

std::int64_t next_wake_us(const Korvalux& k, std::int64_t due_us) {
  return looks_at_file(k) ? std::min(due_us, k.look.next_us()) : due_us;
}

bool file_looks_changed(Korvalux& k) {
  if (!looks_at_file(k)) return false;
  switch (k.look.look(*k.game_file, k.clock->now_us())) {
    case RecordLook::Seen::Nothing:
      return false;
    case RecordLook::Seen::Change:
      return true;
    case RecordLook::Seen::Failure:
      break;
  }
  // A drive that fails the look, where the copy has not said so yet, is
  // told by the locked read at once rather than at the poll.
  const int err = k.game_file->last_error();
  return platform::SharedFile::drive_error(err) && err != k.drive_error;
}

void note_file_read(Korvalux& k, const GameRecord& r, long n) { k.look.saw(r, n, k.clock->now_us()); }

void begin_turn_watch(Korvalux& k) {
  k.display.idle_due_us = poll_due_us(k.reference_tick);
  k.display.idle = [&k] { look_at_other_player(k); };
}

void end_turn_watch(Korvalux& k) { k.display.idle = nullptr; }

void look_at_other_player(Korvalux& k) {
  k.display.idle_due_us = poll_due_us(k.clock->bios_ticks());
  game_file_changed(k);
  if (!k.game_file || k.game_file->try_acquire(0, kRecordSize) != platform::SharedFile::LockResult::Taken) return;
  GameRecord file{};
  std::uint8_t tail[kEndingBlockSize];
  std::size_t tail_len = 0;
  const long n = read_record_into(k, file, tail, tail_len);
  const bool ok = is_game_record(file, n);
  if (ok) keep_own_seat(k, file);
  if (ok) drop_stale_presence(k, file);
  k.game_file->unlock(0, kRecordSize);
  if (!ok) return;
  const int other = 1 - (k.run.own_color & 1);
  for (GameRecord* r : {&k.position.record, &k.save_buffer}) {
    r->present[other] = file.present[other];
    copy_name_field(r->player_name[other], file.player_name[other]);
  }
  refresh_players(k.display);
  take_ending_news(k, file, tail, tail_len);
}

namespace {

std::string game_title(const Korvalux& k) {
  std::string t(k.run.game_file_name, strnlen(k.run.game_file_name, sizeof k.run.game_file_name));
  const GameRecord& r = k.position.record;
  if (k.run.play_mode == 'P') {
    t += " - ";
    t += colour_word(k.run.own_color & 1);
    t += " (";
    t.append(k.run.own_name, strnlen(k.run.own_name, sizeof k.run.own_name));
    t += ")";
  } else {
    t += " - watching";
  }
  if (!is_game_record(r, kRecordSize)) return t + " - no game yet";
  // The other copy is of an earlier version: said for as long as it is so.
  if (k.other_copy_older) t += " - other copy sees no offers or results";
  const int to_move = r.turn & 1;
  switch (k.display.game_status) {
    case 2: return t + " - " + colour_word(1 - to_move) + " wins";
    case 3: return t + " - stalemate";
    case 4: {
      const Ending& e = k.position.ending;
      if (e.result == GameResult::Draw) return t + " - draw";
      return t + " - " + colour_word(e.result == GameResult::WhiteWins ? 0 : 1) + " wins";
    }
    default: break;
  }
  if (on_turn(k)) return t + " - your move";
  return t + " - " + colour_word(to_move) + " to move";
}

}  // namespace

std::string window_title(const Korvalux& k, int drive_wait_s) {
  std::string t = game_title(k);
  // A window in the background still tells that the drive is away.
  if (drive_wait_s >= 0) return t + " - waiting for the drive (" + std::to_string(drive_wait_s) + " s)";
  if (k.drive_error != 0) return t + " - drive not answering: " + write_failure_reason(k.drive_error);
  // The drive still holds the seat's lock for this copy's lost connection.
  if (k.seat_standby) return t + " - seat held for the lost connection until the drive lets it go";
  return t;
}

void show_title_and_turn(Korvalux& k) {
  k.display.pc->present();  // the picture first: the title says what it shows
  k.display.pc->set_title(window_title(k));
  const bool now_on_turn = on_turn(k) && is_game_record(k.position.record, kRecordSize);
  if (now_on_turn && !k.was_on_turn) k.display.pc->request_attention();
  k.was_on_turn = now_on_turn;
}

}  // namespace chess
