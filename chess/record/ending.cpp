/*
 * Turns an Ending into the fixed-size block of the game file and back. Encoding fills a zeroed
 * buffer with marker, tie, fields and keys, then seals it with a checksum. Decoding checks the
 * checksum and the value ranges before it compares the tie, and hands out a result only when all
 * of them pass. Tie and checksum share one hash routine, so a change to it makes blocks already on
 * disk unreadable.
 */
#include "chess/record/ending.h"

#include <cstring>

namespace chess {

namespace {

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Takes the running hash as `h`, so a hash can go on over bytes that do not lie side by side.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

std::uint32_t checksum(const std::uint8_t* p, std::size_t n) {
  const std::uint64_t h = fnv(kFnvBasis, p, n);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so p[0] ends up lowest: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool Ending::operator==(const Ending& o) const {
  if (offer_by != o.offer_by || offer_fresh != o.offer_fresh || declined_by != o.declined_by || result != o.result ||
      reason != o.reason || halfmove_clock != o.halfmove_clock || key_count != o.key_count)
    return false;
  // Keys past key_count are ignored; the second bound keeps a count above 102 from reading past
  // the array.
  for (int i = 0; i < key_count && i < kMaxPositionKeys; ++i)
    if (keys[i] != o.keys[i]) return false;
  return true;
}

std::uint64_t record_tie(const GameRecord& r) {
  // The turn is hashed apart from the run of fields from `board` up to, but without, `end_marker`;
  // moving a field into or out of that run changes every tie.
  std::uint64_t h = fnv(kFnvBasis, &r.turn, 1);
  const std::uint8_t* b = r.bytes();
  const std::size_t from = offsetof(GameRecord, board);
  const std::size_t to = offsetof(GameRecord, end_marker);
  return fnv(h, b + from, to - from);
}

void encode_ending(const Ending& e, const GameRecord& r, std::uint8_t (&out)[kEndingBlockSize]) {
  // decode_ending refuses a block whose unused key slots are not zero.
  std::memset(out, 0, sizeof out);
  std::memcpy(out, kEndingMarker, sizeof kEndingMarker);
  put_u64(out + kEndingTieAt, record_tie(r));
  std::uint8_t* f = out + kEndingFieldsAt;
  f[0] = e.offer_by;
  f[1] = e.offer_fresh;
  f[2] = e.declined_by;
  f[3] = static_cast<std::uint8_t>(e.result);
  f[4] = static_cast<std::uint8_t>(e.reason);
  const int count = e.key_count > kMaxPositionKeys ? kMaxPositionKeys : e.key_count;
  f[5] = static_cast<std::uint8_t>(count);
  put_u16(f + 6, e.halfmove_clock);
  for (int i = 0; i < count; ++i) put_u64(out + kEndingKeysAt + 8 * i, e.keys[i]);
  put_u32(out + kEndingChecksumAt, checksum(out, kEndingChecksumAt));
}

BlockState decode_ending(const std::uint8_t* bytes, std::size_t n, const GameRecord& r, Ending& e) {
  if (n == 0) return BlockState::Absent;
  // The length is tested first, so a short buffer is never read past its end; bytes beyond one
  // block are ignored.
  if (n < kEndingBlockSize || std::memcmp(bytes, kEndingMarker, sizeof kEndingMarker) != 0 ||
      get_u32(bytes + kEndingChecksumAt) != checksum(bytes, kEndingChecksumAt))
    return BlockState::Damaged;
  const std::uint8_t* f = bytes + kEndingFieldsAt;
  Ending d;
  d.offer_by = f[0];
  d.offer_fresh = f[1];
  d.declined_by = f[2];
  const std::uint8_t count = f[5];
  d.halfmove_clock = get_u16(f + 6);
  // Result and reason must be both zero or both set: a draw (3) with reason 0 is damaged.
  if (d.offer_by > 2 || d.offer_fresh > 1 || d.declined_by > 2 || f[3] > kLastGameResult || f[4] > kLastEndReason ||
      count > kMaxPositionKeys || (f[3] == 0) != (f[4] == 0))
    return BlockState::Damaged;
  for (std::size_t i = count; i < kMaxPositionKeys; ++i)
    if (get_u64(bytes + kEndingKeysAt + 8 * i) != 0) return BlockState::Damaged;
  d.result = static_cast<GameResult>(f[3]);
  d.reason = static_cast<EndReason>(f[4]);
  d.key_count = count;
  for (int i = 0; i < count; ++i) d.keys[i] = get_u64(bytes + kEndingKeysAt + 8 * i);
  // Compared last, so Stale always means an intact block.
  if (get_u64(bytes + kEndingTieAt) != record_tie(r)) return BlockState::Stale;
  e = d;
  return BlockState::Valid;
}

}  // namespace chess
