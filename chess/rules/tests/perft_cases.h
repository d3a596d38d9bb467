/*
 * Supplies what the perft suites share: a case record, the label gtest prints for it, and the FEN
 * texts; the expected counts sit with the suites.
 */
#pragma once
// Published move-path counts for a handful of well-known test positions.
#include <cstdint>
#include <ostream>

namespace chess::testkit {

struct PerftCase {
  const char* name;
  const char* fen;
  int depth;
  std::uint64_t nodes;
};

inline void PrintTo(const PerftCase& c, std::ostream* os) { *os << c.name << " depth " << c.depth; }

// The Kiwipete and rook endgame texts stop after the en passant field, so the FEN reader must
// accept positions without the two move counters.
constexpr const char* kPerftStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* kKiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";
constexpr const char* kRookEndgame = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -";
constexpr const char* kPromotions = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
constexpr const char* kKnightFork = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";

}  // namespace chess::testkit
