#include "chess/play/file_news.h"

#include <algorithm>
#include <cstring>

#include "chess/display/display.h"
#include "chess/play/game_end.h"
#include "chess/play/turn_loop.h"
#include "chess/play/write_failure.h"
#include "chess/rules/rules.h"
#include "chess/seat/record_io.h"
#include "platform/file/release_watch.h"

namespace chess {

namespace {

const char* colour_word(int colour) { return colour == 0 ? "White" : "Black"; }

}  // namespace

void watch_game_file(Korvalux& k) {
  if (!k.watch) {
    if (looks_at_file(k)) {
      k.watch = platform::ReleaseWatch::make(k.run.game_file_name);
    } else {
      k.watch = platform::watch_file_changes(k.run.game_file_name);
    }
  }
  if (k.watch) k.display.pc->set_wake_fd(k.watch->fd());
}

bool game_file_changed(Korvalux& k) {
  k.display.pc->take_wake();  // arms the wake again before the notices go
  return k.watch && k.watch->take_change();
}

platform::ReleaseWatch* lock_watch(const Korvalux& k) { return dynamic_cast<platform::ReleaseWatch*>(k.watch.get()); }

bool looks_at_file(const Korvalux& k) {
  return k.game_file && k.game_file->read_path() != platform::SharedFile::ReadPath::Cached;
}

std::int64_t next_wake_us(const Korvalux& k, std::int64_t due_us) {
  if (k.reread_us >= 0) due_us = std::min(due_us, k.reread_us);
  return k.drive_lost_us >= 0 ? std::min(due_us, k.drive_retry_us) : due_us;
}

bool drive_retry_due(const Korvalux& k) { return k.drive_lost_us >= 0 && k.clock->now_us() >= k.drive_retry_us; }

bool reread_due(const Korvalux& k) { return k.reread_us >= 0 && k.clock->now_us() >= k.reread_us; }

void note_file_read(Korvalux& k, const GameRecord& r, long n) {
  k.seen_record = r;
  k.seen_count = n;
}

bool nothing_new_at_safety_look(Korvalux& k) {
  if (lock_watch(k) == nullptr || k.drive_lost_us >= 0 || k.seen_count != kRecordSize) return false;
  GameRecord look{};
  if (k.game_file->peek(look.bytes(), kRecordSize, 0) != kRecordSize ||
      std::memcmp(look.bytes(), k.seen_record.bytes(), kRecordSize) != 0)
    return false;
  drop_stale_presence(k, k.position.record);
  return true;
}

void watch_next_change(Korvalux& k) {
  platform::ReleaseWatch* watch = lock_watch(k);
  const GameRecord& r = k.seen_record;
  if (watch == nullptr || !is_game_record(r, k.seen_count)) return;
  // The side to move is the one whose next write brings news. The player
  // on turn waits on the other player's byte instead: its release means
  // that player left (or its copy died), or the drive went away.
  const bool own_turn = k.run.play_mode == 'P' && r.turn == k.run.own_color;
  const int colour = own_turn ? 1 - (r.turn & 1) : r.turn & 1;
  const unsigned char* bytes = r.bytes();
  watch->arm(turn_lock_offset(colour), kTurnLockLength, std::vector<unsigned char>(bytes, bytes + kRecordSize));
}

namespace {

// How often the player on turn looks at the file.
std::int64_t turn_look_period_us(const Korvalux& k, std::uint32_t from_tick) {
  if (!looks_at_file(k)) return poll_due_us(from_tick);
  return k.clock->now_us() + (k.drive_lost_us >= 0 ? kDriveRetryUs : kSeatRenewUs);
}

}  // namespace

void begin_turn_watch(Korvalux& k) {
  k.display.idle_due_us = turn_look_period_us(k, k.reference_tick);
  k.display.idle = [&k] { look_at_other_player(k); };
}

void end_turn_watch(Korvalux& k) { k.display.idle = nullptr; }

void look_at_other_player(Korvalux& k) {
  game_file_changed(k);
  if (!k.game_file) return;
  const auto locked = k.game_file->try_acquire(0, kRecordSize);
  if (locked != platform::SharedFile::LockResult::Taken) {
    // A drive that lost the descriptor gets the file opened anew, so that
    // the next look can take the seat's locks again.
    if (locked != platform::SharedFile::LockResult::Busy) {
      const int err = k.game_file->last_error();
      if (platform::SharedFile::drive_error(err)) drive_trouble_on_turn(k, err);
    }
    k.display.idle_due_us = turn_look_period_us(k, k.clock->bios_ticks());
    return;
  }
  drive_answers(k);
  k.display.idle_due_us = turn_look_period_us(k, k.clock->bios_ticks());
  GameRecord file{};
  std::uint8_t tail[kEndingBlockSize];
  std::size_t tail_len = 0;
  const long n = read_record_into(k, file, tail, tail_len);
  const bool ok = is_game_record(file, n);
  if (ok) note_file_read(k, file, n);
  if (ok && keep_own_seat(k, file)) hold_turn_lock(k);
  if (ok) drop_stale_presence(k, file);
  k.game_file->unlock(0, kRecordSize);
  if (!ok) return;
  watch_next_change(k);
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
