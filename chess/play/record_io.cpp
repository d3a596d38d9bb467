#include "chess/play/record_io.h"

namespace chess {

long read_record(Korvalux& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return -1;
  return k.game_file->read(k.position.record.bytes(), kRecordSize);
}

void write_record(Korvalux& k) {
  if (!k.game_file || k.game_file->seek(0) != 0) return;
  k.game_file->write(k.position.record.bytes(), kRecordSize);
}

}  // namespace chess
