#pragma once
// Moving the whole game record between memory and the game file: always
// kRecordSize bytes at offset 0, called only while the record is locked.
#include <cstdint>

#include "chess/seat/shared_game.h"

namespace chess {

// Reads the record from offset 0 into k.position.record, and in the same
// read the ending block after it into k.tail. Returns the count of record
// bytes read (0 for an empty file, at most kRecordSize) or -1 on failure;
// bytes not read keep their value.
long read_record(SharedGame& k);
// The same into another record image and tail.
long read_record_into(SharedGame& k, GameRecord& r, std::uint8_t (&tail)[kEndingBlockSize], std::size_t& tail_len);
// Writes k.position.record at offset 0. true only when all kRecordSize
// bytes reached the file; on false the file's last_error() says why, and
// part of the record may have been written.
bool write_record(SharedGame& k);
// The same for another image of the record (the file's previous record,
// put back after a write that failed).
bool write_record_from(SharedGame& k, const GameRecord& r);
// Writes k.position.record and the ending block of k.position.ending tied
// to it, in one write at offset 0. true only when all of it reached the file.
bool write_record_and_ending(SharedGame& k);
// Puts the file's bytes as the file buffer's read found them back: the
// record and, when there was one, the tail after it.
bool write_back_file_buffer(SharedGame& k);

// The ending of record `now`, read with the bytes `tail` after it: the
// block's when it is valid; otherwise rebuilt from what this copy knows,
// `known` being the ending of record `was`: kept when the position did not
// change, carried over one legal move, or fresh. *state says what the bytes
// were.
Ending settle_ending(const GameRecord& was, const Ending& known, const GameRecord& now, const std::uint8_t* tail,
                     std::size_t tail_len, BlockState* state = nullptr);

// A waiting copy reads the file every this many timer ticks (about 1.65
// seconds), sooner when the file watch reports a change.
inline constexpr std::int32_t kPollTicks = 30;
// The time at which the poll counted from timer tick `from_tick` is due.
inline std::int64_t poll_due_us(std::uint32_t from_tick) {
  return platform::Clock::us_from_ticks(static_cast<std::uint64_t>(from_tick) + kPollTicks);
}

// The other colour's name, copied as a string up to its NUL but never past
// the 9-byte field, even when the file's field has no NUL.
void copy_name_field(char (&dst)[9], const char (&src)[9]);

// Presence that dies with its process. While a player is in the game its
// copy holds a write lock on one byte of its colour far past the record;
// nothing else ever locks those bytes, a lock there does not grow the file,
// and the kernel drops it however the process ends. A `present` "Y" whose
// byte nobody holds is therefore left over from a copy that was killed or
// crashed, and counts as absent.
inline constexpr std::int64_t kPresenceLockBase = std::int64_t{1} << 30;
constexpr std::int64_t presence_lock_offset(int colour) { return kPresenceLockBase + (colour & 1); }

// A network client that dies keeps its locks on some drives until the
// server drops its session (MooseFS: a minute or more), so a player whose
// client was killed and mounted again finds its own presence lock held,
// and must tell its lost connection from another copy that took the seat.
// Beside the presence lock, a player holds one byte picked at random from a
// wide range, its own mark: a presence lock held while the mark is held
// too is the player's own lost connection. The player then plays on and
// holds its colour's standby byte until it has its presence lock again; a
// "Y" whose presence lock nobody holds still counts while the standby byte
// is held, so no other copy takes the seat meanwhile.
inline constexpr std::int64_t kStandbyLockBase = kPresenceLockBase + 8;
constexpr std::int64_t standby_lock_offset(int colour) { return kStandbyLockBase + (colour & 1); }
inline constexpr std::int64_t kMarkLockBase = kPresenceLockBase + 16;
inline constexpr std::int64_t kMarkLockSpan = std::int64_t{1} << 24;

// Takes the own colour's presence lock, once, without waiting.
platform::SharedFile::LockResult hold_presence(SharedGame& k);
// Lets the own presence lock go (when the player leaves), with the mark and
// the standby byte.
void release_presence(SharedGame& k);
// A player's seat is its presence lock, and a network drive may drop locks
// without a word (a client that reconnected, a server restarted). So the
// lock is asked for again at every poll and right before every write of a
// player in the game, under the record lock, `r` being the record just read
// from the file: a lock that went is taken again when nobody else holds it
// and `r` still shows this player in its colour: its name, and "Y" unless
// the player is `leaving` (its own leave, torn by a write that stopped half
// way, may already show "N"). Otherwise the seat is another copy's now: the
// presence is let go, the record unlocked, and Taken returned; the caller
// ends without writing anything. A presence lock held by this copy's own
// lost connection (its mark held too) keeps the seat: the copy stands by
// (SharedGame::seat_standby) and takes the lock at a later check once the
// drive has let it go. A drive that does not answer the request decides
// nothing: Unknown, with the file's last_error saying why (a write must
// then wait). Kept while the seat is this copy's, and for a copy that holds
// no presence lock (a watcher, a player who left).
enum class SeatCheck { Kept, Unknown, Taken };
SeatCheck check_own_seat(SharedGame& k, const GameRecord& r, bool leaving = false);

// Turns every "Y" in `r` whose presence lock no copy holds into "N", unless
// its standby byte is held; the own colour while this copy holds its lock
// is left alone. At most two queries per colour. Returns the number of
// colours changed.
int drop_stale_presence(SharedGame& k, GameRecord& r);

}  // namespace chess
