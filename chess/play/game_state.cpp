#include "chess/play/game_state.h"

#include <algorithm>

#include "chess/record/ending.h"
#include "chess/record/game_record.h"
#include "chess/rules/endings.h"
#include "chess/rules/position.h"
#include "chess/rules/rules.h"

namespace chess {

const char* game_file_state(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return "missing";
  if (bytes.size() < static_cast<std::size_t>(kRecordSize)) return "damaged";
  Position p;
  std::copy(bytes.begin(), bytes.begin() + kRecordSize, p.record.bytes());
  if (!is_game_record(p.record, kRecordSize) || p.record.turn > 1) return "damaged";
  // The ending block after the record, when it belongs to it, says how the
  // game ended; bytes that are no block of it are left aside, as the
  // program leaves them.
  Ending e = fresh_ending(p.record);
  decode_ending(bytes.data() + kRecordSize, bytes.size() - kRecordSize, p.record, e);
  if (e.over()) return "finished";
  generate_moves(p);
  const std::uint8_t status = compute_game_status(p);
  free_move_lists(p);
  return status == 2 || status == 3 ? "finished" : "playing";
}

}  // namespace chess
