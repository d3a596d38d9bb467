#pragma once
// How a game ends, kept in a block of the game file right after the 199-byte
// record: an open draw offer and by whom, the result and its reason, the
// halfmove clock and the positions since the last capture or pawn move. The
// record itself stays as copies of earlier versions know it, and they never
// read or change the bytes after it. A block is tied to the record it was
// written with by a hash of the record's position bytes, so that a block an
// earlier copy's move left behind is told apart from one that belongs to the
// position, and it carries a checksum of its own, so that damaged or foreign
// bytes are never trusted.
#include <cstddef>
#include <cstdint>

#include "chess/record/game_record.h"

namespace chess {

// Why a game ended. The numbers are the block's bytes.
enum class EndReason : std::uint8_t {
  None = 0,
  Mate = 1,
  Stalemate = 2,
  Resignation = 3,
  Agreement = 4,
  Repetition = 5,
  FiftyMoves = 6,
  Material = 7,
};
inline constexpr std::uint8_t kLastEndReason = 7;

// The result. The numbers are the block's bytes.
enum class GameResult : std::uint8_t { None = 0, WhiteWins = 1, BlackWins = 2, Draw = 3 };
inline constexpr std::uint8_t kLastGameResult = 3;

// A colour in the block: 0 nobody, 1 White, 2 Black.
inline constexpr std::uint8_t kNobody = 0;
constexpr std::uint8_t colour_mark(int colour) { return static_cast<std::uint8_t>((colour & 1) + 1); }

// The fifty-move rule ends the game after 100 halfmoves without a capture
// or a pawn move, so at most 101 positions can still repeat.
inline constexpr int kFiftyMoveHalfmoves = 100;
inline constexpr int kMaxPositionKeys = kFiftyMoveHalfmoves + 2;

struct Ending {
  std::uint8_t offer_by = kNobody;     // the colour whose draw offer is open
  std::uint8_t offer_fresh = 0;        // made on the maker's own turn: it stands through that move
  std::uint8_t declined_by = kNobody;  // the colour that declined the last offer (until the next move)
  GameResult result = GameResult::None;
  EndReason reason = EndReason::None;
  std::uint16_t halfmove_clock = 0;  // halfmoves since the last capture or pawn move
  std::uint8_t key_count = 0;        // positions in `keys`, oldest first, the current one last
  std::uint64_t keys[kMaxPositionKeys] = {};

  bool over() const { return result != GameResult::None; }
  bool operator==(const Ending& o) const;
};

// The block's layout: marker, the tie to the record, the fields above, the
// position keys, a checksum of everything before it. Integers little-endian.
inline constexpr char kEndingMarker[8] = {'K', 'V', 'X', 'E', 'N', 'D', '0', '1'};
inline constexpr std::size_t kEndingTieAt = 8;
inline constexpr std::size_t kEndingFieldsAt = 16;
inline constexpr std::size_t kEndingKeysAt = 24;
inline constexpr std::size_t kEndingChecksumAt = kEndingKeysAt + 8 * kMaxPositionKeys;
inline constexpr std::size_t kEndingBlockSize = kEndingChecksumAt + 4;
// Where the block lies in the game file.
inline constexpr std::size_t kEndingBlockAt = kRecordSize;
inline constexpr std::size_t kGameFileSize = kEndingBlockAt + kEndingBlockSize;

// The hash of what a move changes in the record: the side to move, both
// grids, the double-step and castling flags and the last move. Names and
// presence are left out, so a player coming or going (in any version)
// keeps the block.
std::uint64_t record_tie(const GameRecord& r);

// The block for `e`, tied to `r`.
void encode_ending(const Ending& e, const GameRecord& r, std::uint8_t (&out)[kEndingBlockSize]);

// What a game file's bytes after the record say.
enum class BlockState {
  Absent,   // nothing after the record: a file only earlier copies wrote
  Valid,    // a whole block, tied to this record
  Stale,    // a whole block of an earlier position: another copy moved without it
  Damaged,  // cut short, foreign bytes, a bad checksum or a value no block holds
};
// Reads the `n` bytes after the record (n may be 0 or more than a block);
// `e` is set only when the block is Valid.
BlockState decode_ending(const std::uint8_t* bytes, std::size_t n, const GameRecord& r, Ending& e);

}  // namespace chess
