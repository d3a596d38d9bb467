// Fuzz target: whatever the shared player file holds, a copy of mirlanto
// that claims a block (or already holds one) gets through one tick of its
// main loop (read the list, compose the frame, apply the meeting rules, move,
// clock, write) without crashing, hanging or touching memory outside its
// buffers. Ends that the rules reach (lives, points, time) are fine; they
// leave through the end routine.
//
// Input layout:
//   byte 0   bit 0: claim a block as at start-up (else take block byte 1 as
//            the own block, as if claimed earlier); bit 1: a tiny memory
//            budget for the player list; bit 2: wall clock on an odd second
//            (the score overlay shows); bits 4-7: ticks - 1
//   byte 1   own block index when not claiming (may lie past the file)
//   byte 2   keys held: bits 0-5 Left, Right, Up, Down, Space, Esc
//   byte 3   seconds the player has already played (0-255)
//   then     the player file
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arena/mirlanto.h"
#include "arena/player_file.h"
#include "arena/rules.h"
#include "arena/testing/copy.h"
#include "arena/testing/player_files.h"

namespace {

// The player file, in a scratch directory that lasts as long as the fuzzer.
const std::string& file_path() {
  static const arena::testing::TempDir dir("fuzz-mirlanto");
  if (dir.path().empty()) std::abort();
  static const std::string path = dir.file("mirlanto.dat");
  return path;
}

constexpr std::size_t kMaxFile = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0], own_index = data[1], keys = data[2], played = data[3];
  const std::uint8_t* file = data + 4;
  const std::size_t file_len = std::min(size - 4, kMaxFile);
  if (!arena::testing::write_bytes(file_path(), arena::testing::Bytes(file, file + file_len))) std::abort();

  // The wall clock on an even or an odd second.
  arena::testing::Copy copy((flags & 4) != 0 ? 1700000001 : 1700000000);
  arena::Mirlanto& m = copy.m;
  if ((flags & 2) != 0) m.node_limit = 3;
  const int ticks = 1 + (flags >> 4);
  int waits = 0;
  copy.console.on_wait = [&](std::int64_t) {
    if (++waits >= ticks) m.key_state[arena::kScanEsc] = 1;
  };

  copy.run([&] {
    arena::open_player_file(m, file_path().c_str());
    if ((flags & 1) != 0) {
      arena::claim_block(m);
    } else {
      arena::build_wall_table(m);
      m.player_file->set_retry_count(arena::kSharingRetries, arena::kSharingRetryPause);
      m.own_position = own_index * arena::kBlockSize;
      if (static_cast<std::size_t>(m.own_position) + arena::kBlockSize <= file_len)
        std::memcpy(&m.own_block, file + m.own_position, arena::kBlockSize);
      m.block_claimed = true;
    }
    m.start_time = static_cast<std::int32_t>(copy.clock.wall_seconds() - played);
    static constexpr std::uint8_t kScans[6] = {arena::kScanLeft, arena::kScanRight, arena::kScanUp,
                                               arena::kScanDown, arena::kScanSpace, arena::kScanEsc};
    for (int i = 0; i < 6; ++i) m.key_state[kScans[i]] = (keys >> i) & 1;
    arena::run_game(m);
    arena::release_block(m);
  });
  arena::free_player_list(m);
  return 0;
}
