#include "chess/seat/record_io.h"

namespace chess {

long read_record(SharedGame& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return -1;
  return k.game_file->read(k.position.record.bytes(), kRecordSize);
}

bool write_record(SharedGame& k) { return write_record_from(k, k.position.record); }

bool write_record_from(SharedGame& k, const GameRecord& r) {
  if (!k.game_file || k.game_file->seek(0) != 0) return false;
  return k.game_file->write(r.bytes(), kRecordSize) == kRecordSize;
}

void copy_name_field(char (&dst)[9], const char (&src)[9]) {
  int i = 0;
  for (; i < 9 && src[i] != '\0'; ++i) dst[i] = src[i];
  if (i < 9) dst[i] = '\0';
}

platform::SharedFile::LockResult hold_presence(SharedGame& k) {
  if (!k.game_file) return platform::SharedFile::LockResult::Failed;
  const auto result = k.game_file->try_acquire(presence_lock_offset(k.run.own_color), 1);
  k.holds_presence = result == platform::SharedFile::LockResult::Taken;
  return result;
}

void release_presence(SharedGame& k) {
  if (!k.game_file) return;
  if (k.turn_lock >= 0) k.game_file->unlock(turn_lock_offset(k.run.own_color, k.turn_lock), 1);
  k.turn_lock = -1;
  if (!k.holds_presence) return;
  k.game_file->unlock(presence_lock_offset(k.run.own_color), 1);
  k.holds_presence = false;
}

void hold_turn_lock(SharedGame& k) {
  if (!k.holds_presence || !k.game_file) return;
  const int own = k.run.own_color & 1;
  if (k.turn_lock >= 0) {
    const auto result = k.game_file->renew(turn_lock_offset(own, k.turn_lock), 1);
    if (result != platform::SharedFile::LockResult::Busy) return;  // held, or the drive decides nothing now
    k.turn_lock = -1;  // someone has it: the other one then
  }
  for (int which = 0; which < 2 && k.turn_lock < 0; ++which)
    if (k.game_file->try_acquire(turn_lock_offset(own, which), 1) == platform::SharedFile::LockResult::Taken)
      k.turn_lock = which;
}

void pass_turn_lock(SharedGame& k) {
  if (!k.holds_presence || !k.game_file) return;
  const int own = k.run.own_color & 1;
  const int next = k.turn_lock < 0 ? 0 : 1 - k.turn_lock;
  // The next byte first: a copy that finds the record unchanged always
  // finds a byte held to wait on.
  const bool taken =
      k.game_file->try_acquire(turn_lock_offset(own, next), 1) == platform::SharedFile::LockResult::Taken;
  if (k.turn_lock >= 0) k.game_file->unlock(turn_lock_offset(own, k.turn_lock), 1);
  // Should the next byte be held by another (a waiter's grant not let go
  // yet), none is held until the next poll takes one.
  k.turn_lock = taken ? next : -1;
}

SeatCheck check_own_seat(SharedGame& k, const GameRecord& r, bool leaving) {
  if (!k.holds_presence || !k.game_file) return SeatCheck::Kept;
  const int own = k.run.own_color & 1;
  const auto result = k.game_file->renew(presence_lock_offset(own), 1);
  if (result == platform::SharedFile::LockResult::Taken && (leaving || r.present[own] == 'Y') &&
      name_equals(r.player_name[own], k.run.own_name))
    return SeatCheck::Kept;
  if (result != platform::SharedFile::LockResult::Taken && result != platform::SharedFile::LockResult::Busy)
    return SeatCheck::Unknown;
  // Taken again while the file no longer shows this player, or held by
  // another copy: either way the seat is no longer this copy's.
  release_presence(k);
  k.holds_presence = false;
  k.turn_lock = -1;
  k.game_file->unlock(0, kRecordSize);
  return SeatCheck::Taken;
}

int drop_stale_presence(SharedGame& k, GameRecord& r) {
  if (!k.game_file) return 0;
  int dropped = 0;
  for (int c = 0; c < 2; ++c) {
    if (r.present[c] != 'Y') continue;
    if (k.holds_presence && c == (k.run.own_color & 1)) continue;
    // A query that fails says nothing: the "Y" stands.
    if (k.game_file->holder(presence_lock_offset(c), 1) == platform::SharedFile::Holder::Nobody) {
      r.present[c] = 'N';
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace chess
