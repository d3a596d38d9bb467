#include "chess/play/game_state.h"

#include <algorithm>

#include "chess/record/game_record.h"
#include "chess/rules/position.h"
#include "chess/rules/rules.h"

namespace chess {

const char* game_file_state(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return "missing";
  const long n = static_cast<long>(bytes.size());
  if (n != kRecordSize) return "damaged";
  Position p;
  std::copy(bytes.begin(), bytes.end(), p.record.bytes());
  if (!is_game_record(p.record, n) || p.record.turn > 1) return "damaged";
  generate_moves(p);
  const std::uint8_t status = compute_game_status(p);
  free_move_lists(p);
  return status == 2 || status == 3 ? "finished" : "playing";
}

}  // namespace chess
