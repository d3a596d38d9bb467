/*
 * Compares timed, unlocked peeks at the record with the bytes saw() last stored; look() itself
 * never updates them.
 */
#include "chess/seat/record_look.h"

#include <cstring>

namespace chess {

bool looks_at(const platform::SharedFile* file) {
  return file != nullptr && file->read_path() != platform::SharedFile::ReadPath::Cached;
}

RecordLook::Seen RecordLook::look(platform::SharedFile& file, std::int64_t now_us) {
  if (now_us < next_us_) return Seen::Nothing;
  // Set before the read, so a failed look also waits the full interval.
  next_us_ = now_us + kLookUs;
  GameRecord bytes{};
  const long n = file.peek(bytes.bytes(), kRecordSize, 0);
  if (n < 0) return Seen::Failure;
  // While seen_count_ is still -1, even an empty file is a change.
  if (n != seen_count_ || std::memcmp(bytes.bytes(), seen_.bytes(), static_cast<std::size_t>(n)) != 0)
    return Seen::Change;
  // Only unchanged looks count here: every second one asks the server.
  if (++looks_ % kLooksPerServerAsk == 0 && file.holder(0, kRecordSize) == platform::SharedFile::Holder::Unknown)
    return Seen::Failure;
  return Seen::Nothing;
}

void RecordLook::saw(const GameRecord& r, long n, std::int64_t now_us) {
  seen_ = r;
  seen_count_ = n;
  next_us_ = now_us + kLookUs;
}

}  // namespace chess
