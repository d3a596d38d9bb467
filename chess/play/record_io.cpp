/*
 * Reads and writes the game record at the start of the shared game file and manages the byte lock
 * that backs a player's "Y" in it. holds_presence ties the lock functions together: hold_presence
 * sets it from the lock result, release_presence clears it, and the two seat checks go by it.
 * drop_stale_presence changes the record in memory, so its caller has to write it back.
 */
#include "chess/play/record_io.h"

#include "chess/play/startup.h"

namespace chess {

long read_record(Korvalux& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return -1;
  return k.game_file->read(k.position.record.bytes(), kRecordSize);
}

bool write_record(Korvalux& k) { return write_record_from(k, k.position.record); }

bool write_record_from(Korvalux& k, const GameRecord& r) {
  if (!k.game_file || k.game_file->seek(0) != 0) return false;
  return k.game_file->write(r.bytes(), kRecordSize) == kRecordSize;
}

// A name that fills all nine chars is copied without a terminator. Bytes after a terminator keep
// their old values: "Bob" over "Alice" leaves the 'e' at index 4.
void copy_name_field(char (&dst)[9], const char (&src)[9]) {
  int i = 0;
  for (; i < 9 && src[i] != '\0'; ++i) dst[i] = src[i];
  if (i < 9) dst[i] = '\0';
}

platform::SharedFile::LockResult hold_presence(Korvalux& k) {
  if (!k.game_file) return platform::SharedFile::LockResult::Failed;
  const auto result = k.game_file->try_acquire(presence_lock_offset(k.run.own_color), 1);
  k.holds_presence = result == platform::SharedFile::LockResult::Taken;
  return result;
}

void release_presence(Korvalux& k) {
  if (!k.holds_presence || !k.game_file) return;
  k.game_file->unlock(presence_lock_offset(k.run.own_color), 1);
  k.holds_presence = false;
}

// False means the renewal itself failed; a lost seat does not return at all, because fail throws.
bool keep_own_seat(Korvalux& k, const GameRecord& r, bool leaving) {
  if (!k.holds_presence || !k.game_file) return true;
  const int own = k.run.own_color & 1;
  const auto result = k.game_file->renew(presence_lock_offset(own), 1);
  if (result == platform::SharedFile::LockResult::Taken && (leaving || r.present[own] == 'Y') &&
      name_equals(r.player_name[own], k.run.own_name))
    return true;
  if (result != platform::SharedFile::LockResult::Taken && result != platform::SharedFile::LockResult::Busy)
    return false;
  // Taken again while the file no longer shows this player, or held by
  // another copy: either way the seat is no longer this copy's.
  release_presence(k);
  k.holds_presence = false;
  // The record range is unlocked first, since fail throws past the caller.
  k.game_file->unlock(0, kRecordSize);
  fail(k, End::SeatTaken);
}

int drop_stale_presence(Korvalux& k, GameRecord& r) {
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
