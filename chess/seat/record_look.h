#pragma once
// Where no notice comes when another machine writes the game file (a
// network client that caches file data), a waiting copy looks at the
// record's bytes between its locked reads: one unlocked read, no lock, and
// the locked read only when the bytes differ from those last seen.
#include <cstdint>

#include "chess/record/game_record.h"
#include "platform/file/shared_file.h"

namespace chess {

// How often a waiting copy looks.
inline constexpr std::int64_t kLookUs = 250'000;
// A client may answer the read from its own cache while its server is away
// (MooseFS does with its master stopped). Every this many looks the copy
// also asks who holds the record, a question that always reaches the
// server, so a drive that stopped answering is found out within half a
// second instead of at the locked read.
inline constexpr std::uint32_t kLooksPerServerAsk = 2;

// Whether a copy of `file` looks at all: the file is on such a drive.
bool looks_at(const platform::SharedFile* file);

class RecordLook {
public:
  enum class Seen {
    Nothing,  // not due, or the bytes are those last seen
    Change,   // the bytes differ: read the record under the lock now
    Failure,  // the drive failed the look (the file's last_error says why)
  };
  // One look when it is due at `now_us`.
  Seen look(platform::SharedFile& file, std::int64_t now_us);
  // A read of the record under the lock gave `n` bytes (-1: none) into `r`
  // at `now_us`: those are the bytes looks compare with from now on, and
  // the next look is timed from then.
  void saw(const GameRecord& r, long n, std::int64_t now_us);
  // When the next look is due.
  std::int64_t next_us() const { return next_us_; }

private:
  GameRecord seen_{};
  long seen_count_ = -1;
  std::int64_t next_us_ = 0;
  std::uint32_t looks_ = 0;
};

}  // namespace chess
