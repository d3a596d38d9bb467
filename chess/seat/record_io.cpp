#include "chess/seat/record_io.h"

#include <cstring>
#include <random>

#include "chess/rules/endings.h"
#include "chess/rules/notation.h"

namespace chess {

long read_record_into(SharedGame& k, GameRecord& r, std::uint8_t (&tail)[kEndingBlockSize], std::size_t& tail_len) {
  if (!k.game_file || k.game_file->seek(0) != 0) return -1;
  std::uint8_t buf[kGameFileSize];
  const long n = k.game_file->read(buf, sizeof buf);
  if (n < 0) return -1;
  const long record_bytes = n < kRecordSize ? n : kRecordSize;
  std::memcpy(r.bytes(), buf, static_cast<std::size_t>(record_bytes));
  tail_len = n > kRecordSize ? static_cast<std::size_t>(n - kRecordSize) : 0;
  std::memcpy(tail, buf + kRecordSize, tail_len);
  return record_bytes;
}

long read_record(SharedGame& k) { return read_record_into(k, k.position.record, k.tail, k.tail_len); }

bool write_record(SharedGame& k) { return write_record_from(k, k.position.record); }

bool write_record_and_ending(SharedGame& k) {
  std::uint8_t buf[kGameFileSize];
  std::memcpy(buf, k.position.record.bytes(), kRecordSize);
  std::uint8_t block[kEndingBlockSize];
  encode_ending(k.position.ending, k.position.record, block);
  std::memcpy(buf + kRecordSize, block, sizeof block);
  if (!k.game_file || k.game_file->seek(0) != 0) return false;
  return k.game_file->write(buf, sizeof buf) == static_cast<long>(sizeof buf);
}

bool write_back_file_buffer(SharedGame& k) {
  std::uint8_t buf[kGameFileSize];
  std::memcpy(buf, k.file_buffer.bytes(), kRecordSize);
  std::memcpy(buf + kRecordSize, k.file_tail, k.file_tail_len);
  const long n = static_cast<long>(kRecordSize + k.file_tail_len);
  if (!k.game_file || k.game_file->seek(0) != 0) return false;
  return k.game_file->write(buf, static_cast<std::size_t>(n)) == n;
}

namespace {

// The legal move that turns `was` into `now` as a mover's copy makes it.
bool one_move_apart(const GameRecord& was, const GameRecord& now) {
  if (!on_board(now.last_move[2], now.last_move[3]) || was.turn > 1) return false;
  const std::uint64_t wanted = record_tie(now);
  for (const LegalMove& m : legal_moves_onto(was, Square{now.last_move[2], now.last_move[3]}))
    if (record_tie(after_move(was, m)) == wanted) return true;
  return false;
}

}  // namespace

Ending settle_ending(const GameRecord& was, const Ending& known, const GameRecord& now, const std::uint8_t* tail,
                     std::size_t tail_len, BlockState* state) {
  Ending e;
  const BlockState s = decode_ending(tail, tail_len, now, e);
  if (state != nullptr) *state = s;
  if (s == BlockState::Valid) return e;
  if (record_tie(was) == record_tie(now)) return known;
  if (one_move_apart(was, now)) return ending_after_move(known, was, now, was.turn & 1);
  return fresh_ending(now);
}

bool write_record_from(SharedGame& k, const GameRecord& r) {
  if (!k.game_file || k.game_file->seek(0) != 0) return false;
  return k.game_file->write(r.bytes(), kRecordSize) == kRecordSize;
}

void copy_name_field(char (&dst)[9], const char (&src)[9]) {
  int i = 0;
  for (; i < 9 && src[i] != '\0'; ++i) dst[i] = src[i];
  if (i < 9) dst[i] = '\0';
}

namespace {

// Takes a mark at a random place of its range; a place another copy holds
// is passed over. No mark (-1) leaves the copy without the standby: its seat
// then goes as it always did when its presence lock is held by another.
void take_mark(SharedGame& k) {
  std::random_device random;
  std::uniform_int_distribution<std::int64_t> place(0, kMarkLockSpan - 1);
  k.mark_lock = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::int64_t at = kMarkLockBase + place(random);
    if (k.game_file->try_acquire(at, 1) == platform::SharedFile::LockResult::Taken) {
      k.mark_lock = at;
      return;
    }
  }
}

void release_mark(SharedGame& k) {
  if (k.mark_lock >= 0) k.game_file->unlock(k.mark_lock, 1);
  k.mark_lock = -1;
}

}  // namespace

platform::SharedFile::LockResult hold_presence(SharedGame& k) {
  if (!k.game_file) return platform::SharedFile::LockResult::Failed;
  const auto result = k.game_file->try_acquire(presence_lock_offset(k.run.own_color), 1);
  k.holds_presence = result == platform::SharedFile::LockResult::Taken;
  if (k.holds_presence) take_mark(k);
  return result;
}

void release_presence(SharedGame& k) {
  if (!k.holds_presence || !k.game_file) return;
  // Whichever of the two this handle holds (an unlock of the other is no
  // call at all).
  k.game_file->unlock(presence_lock_offset(k.run.own_color), 1);
  k.game_file->unlock(standby_lock_offset(k.run.own_color), 1);
  release_mark(k);
  k.holds_presence = false;
  k.seat_standby = false;
}

SeatCheck check_own_seat(SharedGame& k, const GameRecord& r, bool leaving) {
  if (!k.holds_presence || !k.game_file) return SeatCheck::Kept;
  const int own = k.run.own_color & 1;
  const bool shown = (leaving || r.present[own] == 'Y') && name_equals(r.player_name[own], k.run.own_name);
  platform::SharedFile& f = *k.game_file;
  // Standing by, the lock is not this handle's: it is asked for anew.
  const auto result =
      k.seat_standby ? f.try_acquire(presence_lock_offset(own), 1) : f.renew(presence_lock_offset(own), 1);
  if (result == platform::SharedFile::LockResult::Taken && shown) {
    if (k.seat_standby) {
      // The drive let the lost connection go: the lock is back, with a mark
      // of this connection's.
      f.unlock(standby_lock_offset(own), 1);
      k.seat_standby = false;
      take_mark(k);
    }
    return SeatCheck::Kept;
  }
  if (result == platform::SharedFile::LockResult::Busy && shown) {
    if (k.seat_standby) return SeatCheck::Kept;
    // Held with this copy's mark: by its own lost connection.
    const auto mark = k.mark_lock < 0 ? platform::SharedFile::Holder::Nobody : f.holder(k.mark_lock, 1);
    if (mark == platform::SharedFile::Holder::Unknown) return SeatCheck::Unknown;
    if (mark == platform::SharedFile::Holder::Someone) {
      const auto standby = f.try_acquire(standby_lock_offset(own), 1);
      if (standby == platform::SharedFile::LockResult::Taken) {
        k.seat_standby = true;
        return SeatCheck::Kept;
      }
      if (standby != platform::SharedFile::LockResult::Busy) return SeatCheck::Unknown;
    }
  }
  if (result != platform::SharedFile::LockResult::Taken && result != platform::SharedFile::LockResult::Busy)
    return SeatCheck::Unknown;
  // Taken again while the file no longer shows this player, or held by
  // another copy: either way the seat is no longer this copy's.
  release_presence(k);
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
    if (k.game_file->holder(presence_lock_offset(c), 1) == platform::SharedFile::Holder::Nobody &&
        k.game_file->holder(standby_lock_offset(c), 1) == platform::SharedFile::Holder::Nobody) {
      r.present[c] = 'N';
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace chess
