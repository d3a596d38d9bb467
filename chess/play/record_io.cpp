#include "chess/play/record_io.h"

#include <algorithm>
#include <cstddef>

namespace chess {

namespace {
// record_size never exceeds the record in memory, whatever it was set to.
std::size_t transfer_size(const Korvalux& k) {
  return std::min<std::size_t>(k.record_size, sizeof(GameRecord));
}
}  // namespace

long read_record(Korvalux& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return -1;
  return k.game_file->read(k.record.bytes(), transfer_size(k));
}

void write_record(Korvalux& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return;
  k.game_file->write(k.record.bytes(), transfer_size(k));
}

}  // namespace chess
