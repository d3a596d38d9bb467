// The shared player file: a row of 16-byte player blocks, one per running
// copy. A copy claims the first block not marked in use under a block lock,
// then reads the whole file once per tick and writes only its own block.
//
// Every byte of the file is untrusted: whatever it holds, nothing here reads
// or writes outside a buffer, and the amount read is bounded by
// kMaxPlayerBlocks whatever the size of the file.
#include "arena/player_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "arena/drive.h"
#include "arena/rules.h"
#include "arena/startup.h"

namespace arena {

namespace {

using LockResult = platform::SharedFile::LockResult;

constexpr std::size_t kImageBytes = static_cast<std::size_t>(kMaxPlayerBlocks) * kBlockSize;
// The most blocks without an owner a claim keeps watching.
constexpr std::size_t kMaxOwnerless = 64;

// Reads what it can of the file when a lock that another copy holds past
// the tick's patience (a copy stopped in the middle of its claim) keeps the
// one read of the whole file out: the runs of bytes between held ranges are
// read with one request each, and a held range keeps what the image held of
// it last tick (its blocks' watches are renewed, so they do not count as
// frozen). The calls do not grow with the number of blocks, only with the
// number of held ranges, of which at most kMaxHeldRanges are stepped over.
// Returns the number of whole blocks the file is known to hold.
constexpr int kMaxHeldRanges = 8;

std::size_t read_around_held_ranges(Mirlanto& m) {
  platform::SharedFile& f = *m.player_file;
  const std::int64_t now_us = m.clock ? m.clock->now_us() : 0;
  m.read_around = false;
  const auto image_end = static_cast<std::int64_t>(kImageBytes);
  std::int64_t at = 0;      // where the next run starts
  std::int64_t known = 0;   // the file holds at least this many bytes
  for (int held_ranges = 0; at < image_end; ++held_ranges) {
    platform::SharedFile::HeldRange held;
    const bool some_held = held_ranges < kMaxHeldRanges && f.held_range(at, image_end - at, held);
    const std::int64_t run_end = some_held ? held.offset : held_ranges < kMaxHeldRanges ? image_end : at;
    if (run_end > at) {
      const auto want = static_cast<std::size_t>(run_end - at);
      const long got = f.seek(at) == at ? f.read_within(m.file_image.data() + at, want, kRunLockPatienceUs) : -1;
      if (got < 0 && platform::SharedFile::drive_error(f.last_error())) {
        m.drive_error = f.last_error();
        return m.blocks_read;
      }
      if (got < 0) {
        // A new holder, or one the kernel did not name: the rest keeps
        // last tick's bytes, as a held range does.
        for (std::int64_t b = at / kBlockSize; b < kMaxPlayerBlocks; ++b)
          m.block_watch[static_cast<std::size_t>(b)].since_us = now_us;
        const std::size_t seen = static_cast<std::size_t>(known) / kBlockSize;
        return seen > m.blocks_read ? seen : m.blocks_read;
      }
      known = at + got;
      if (static_cast<std::size_t>(got) < want) break;  // the end of the file
    }
    if (!some_held) break;
    m.read_around = true;
    // The held blocks keep last tick's bytes and are not frozen.
    const std::int64_t held_end = held.offset + held.length;
    for (std::int64_t b = held.offset / kBlockSize; b * kBlockSize < held_end && b < kMaxPlayerBlocks; ++b)
      m.block_watch[static_cast<std::size_t>(b)].since_us = now_us;
    known = held_end < image_end ? held_end : image_end;
    at = known;
  }
  return static_cast<std::size_t>(known) / kBlockSize;
}

// The player list does not fit: the own block is released before the end,
// as on every end that follows the claim.
[[noreturn]] void out_of_memory(Mirlanto& m) {
  release_block(m);
  end_program(m, End::OutOfMemory);
}

}  // namespace

void open_player_file(Mirlanto& m, const char* path) {
  m.player_path = path;
  m.player_file = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
  // The shared file takes only a regular file: a FIFO or a device, which
  // would make reads block or never end, is no player file either.
  if (!m.player_file) end_program(m, End::NoPlayerFile);
}

void claim_block(Mirlanto& m) {
  if (!m.player_file) end_program(m, End::NoPlayerFile);
  platform::SharedFile& f = *m.player_file;
  build_wall_table(m);
  if (!f.set_retry_count(kSharingRetries, kSharingRetryPause)) end_program(m, End::RetryCountRefused);

  // The scan takes the first block that is free and not held by another
  // claiming copy. A block whose lock another copy holds past a short wait
  // is passed over: that copy is claiming it or passing over a block in use,
  // and a copy stopped with the lock in hand keeps nobody out.
  using Result = LockResult;
  // A block passed over is looked at again: when the scan reaches the end
  // of the file having passed over some, it starts again from block 0, up to
  // kClaimPasses times, so that copies started together all find a block
  // while free ones remain.
  //
  // A block marked in use whose owner lock nobody holds was left by a copy
  // that died, or, on a network drive, belongs to a running copy whose lock
  // the drive dropped for a moment (that copy takes it again within a
  // second). On a network drive it is taken only when no free block is
  // found and it has stood still, byte for byte, for kOwnerlessStillUs: a
  // running copy rewrites its block every second, and takes its lock again
  // within a few once the drive is back. On a local disk a lock goes only
  // with its holder, so such a block is taken at once.
  const bool locks_only_die_with_holder = f.read_path() == platform::SharedFile::ReadPath::Cached;
  struct Ownerless {
    std::int64_t position;
    PlayerBlock seen;
  };
  std::vector<Ownerless> ownerless;
  std::int64_t ownerless_since_us = 0;
  bool ownerless_waited = false;
  std::int64_t candidate = 0;
  int pass = 1;
  bool passed_over = false;
  for (;; candidate += kBlockSize) {
    long got = -1;
    const bool past_bound = candidate >= static_cast<std::int64_t>(kImageBytes);
    if (!past_bound) {
      const Result locked = f.acquire_within(candidate, kBlockSize, kClaimLockPatienceUs);
      if (locked == Result::Busy) {
        passed_over = true;
        continue;
      }
      // The first lock is the test that the drive has locks at all; a drive
      // that does not answer is told as such.
      if (locked == Result::Failed && platform::SharedFile::drive_error(f.last_error())) {
        m.drive_error = f.last_error();
        end_program(m, End::DriveDown);
      }
      if (locked != Result::Taken) end_program(m, candidate == 0 ? End::NoLocks : End::LaterLockFailed);
      got = f.seek(candidate) == candidate ? f.read(&m.own_block, kBlockSize) : -1;
      if (got != kBlockSize) f.unlock(candidate, kBlockSize);  // a failure here changes nothing
    }
    if (got != kBlockSize) {
      // The end of the file, or past the blocks the program looks at.
      // Nothing is locked any more.
      if (passed_over && pass < kClaimPasses) {
        ++pass;
        passed_over = false;
        candidate = -kBlockSize;
        continue;
      }
      if (!ownerless.empty() && !ownerless_waited) {
        if (m.clock) m.clock->sleep_until(ownerless_since_us + kOwnerlessStillUs);
        ownerless_waited = true;
        candidate = -kBlockSize;
        continue;
      }
      end_program(m, End::FileFull);
    }
    // A block is free when it is not marked in use, or when the copy that
    // marked it is gone (nobody holds its owner lock, and the block has stood
    // still). A query that fails says nothing: the mark stands.
    const bool in_use = m.own_block.marker == BLOCK_IN_USE;
    const bool live_owner =
        in_use && f.holder(owner_lock_offset(candidate), 1) != platform::SharedFile::Holder::Nobody;
    bool take = !in_use || (!live_owner && locks_only_die_with_holder);
    if (in_use && !live_owner && !take) {
      auto known = std::find_if(ownerless.begin(), ownerless.end(),
                                [&](const Ownerless& o) { return o.position == candidate; });
      if (known == ownerless.end()) {
        if (ownerless.empty() && m.clock) ownerless_since_us = m.clock->now_us();
        if (ownerless.size() < kMaxOwnerless) ownerless.push_back({candidate, m.own_block});
      } else if (ownerless_waited && std::memcmp(&known->seen, &m.own_block, kBlockSize) == 0) {
        take = true;
      } else {
        known->seen = m.own_block;  // it moved: a live copy, or one to watch again
      }
    }
    if (take) {
      // The owner lock is taken while the block is locked, before the block
      // is marked, so no reader of the mark ever finds it without its lock.
      const Result owner = f.try_acquire(owner_lock_offset(candidate), 1);
      if (owner == Result::Taken) break;
      if (owner != Result::Busy) {
        f.unlock(candidate, kBlockSize);
        end_program(m, End::LaterLockFailed);
      }
      // Busy: the last owner has released the block but is still on its way
      // out; the block is not free yet, but soon will be.
      passed_over = true;
    }
    if (!f.unlock(candidate, kBlockSize)) end_program(m, End::ScanUnlockFailed);
  }

  m.own_position = static_cast<std::int32_t>(candidate);
  start_player(m);
  // The claim is the one write whose result counts: a copy that went on
  // while the file still shows its block free would share it with the next
  // copy to start. The write is tried a few times; when it never gets
  // through, the block is given up and the copy ends (End::ClaimWriteFailed).
  constexpr int kClaimWriteAttempts = 3;
  bool written = false;
  for (int attempt = 0; attempt < kClaimWriteAttempts && !written; ++attempt) {
    written = f.seek(candidate) == candidate && f.write(&m.own_block, kBlockSize) == kBlockSize;
  }
  if (!written) {
    f.unlock(owner_lock_offset(candidate), 1);
    f.unlock(candidate, kBlockSize);
    end_program(m, End::ClaimWriteFailed);
  }
  m.last_written = m.own_block;
  m.written_once = true;
  if (!f.unlock(candidate, kBlockSize)) end_program(m, End::ClaimUnlockFailed);  // the block stays in use
  m.block_claimed = true;
  if (m.console) m.console->clear_screen();
}

void read_player_list(Mirlanto& m) {
  m.player_list = nullptr;
  if (!m.player_file) return;
  try {
    if (m.file_image.size() < kImageBytes) m.file_image.resize(kImageBytes);
    if (m.block_watch.size() < static_cast<std::size_t>(kMaxPlayerBlocks)) m.block_watch.resize(kMaxPlayerBlocks);
  } catch (const std::bad_alloc&) {
    out_of_memory(m);
  }

  // One read of the whole file (up to the bound) per tick. Its short read
  // lock waits for the copies writing their blocks at that moment, briefly:
  // a lock held past the patience is a stopped copy's, read around. A read
  // that fails for the drive leaves the list empty and says why.
  file_call(m, [&m] {
    m.drive_error = 0;
    platform::SharedFile& f = *m.player_file;
    // While a range found held past the patience stays held, the tick reads
    // around it at once instead of waiting for it again.
    if (m.read_around) {
      m.blocks_read = read_around_held_ranges(m);
      return;
    }
    const long got = f.seek(0) == 0 ? f.read_within(m.file_image.data(), kImageBytes, kListLockPatienceUs) : -1;
    if (got >= 0) {
      m.blocks_read = static_cast<std::size_t>(got) / kBlockSize;  // a short tail is no block
    } else if (platform::SharedFile::drive_error(f.last_error())) {
      m.drive_error = f.last_error();
    } else {
      m.blocks_read = read_around_held_ranges(m);
    }
  });
  if (m.drive_error != 0) return;
  const std::size_t blocks = m.blocks_read;

  // Other copies' blocks whose clock has stood still too long are frozen:
  // they are left out of this tick's list (one clock read a tick, no lock).
  const std::int64_t now_us = m.clock ? m.clock->now_us() : 0;
  auto frozen = [&](std::size_t i) {
    const std::uint8_t* bytes = m.file_image.data() + i * kBlockSize;
    Mirlanto::BlockWatch& w = m.block_watch[i];
    const bool in_use = bytes[0] == BLOCK_IN_USE;
    const auto seconds = static_cast<std::int8_t>(bytes[15]);
    if (!in_use || !w.in_use || w.seconds != seconds) {
      w = {in_use, seconds, now_us};
      return false;
    }
    return m.clock != nullptr && static_cast<std::int32_t>(i * kBlockSize) != m.own_position &&
           now_us - w.since_us >= kFrozenAfterUs;
  };
  // Blocks past the end of the file are out of use (a file made shorter).
  for (std::size_t i = blocks; i < m.blocks_watched; ++i) m.block_watch[i].in_use = false;
  m.blocks_watched = blocks;

  // The nodes come from a pool that only grows; a tick allocates nothing
  // once the pool has room for the players seen.
  std::size_t in_use = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    if (frozen(i)) m.file_image[i * kBlockSize] = 0;  // skipped below like a free block
    if (m.file_image[i * kBlockSize] == BLOCK_IN_USE) ++in_use;
  }
  if (in_use > m.node_limit) {
    out_of_memory(m);
  }
  try {
    if (m.node_pool.size() < in_use) m.node_pool.resize(in_use);
  } catch (const std::bad_alloc&) {
    out_of_memory(m);
  }

  // Nodes are pushed in front while the file is walked from its start, so
  // the head is the in-use block with the highest offset.
  std::size_t used = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint8_t* bytes = m.file_image.data() + i * kBlockSize;
    if (bytes[0] != BLOCK_IN_USE) continue;
    PlayerNode& node = m.node_pool[used++];
    node.position = static_cast<std::int32_t>(i * kBlockSize);
    std::memcpy(&node.block, bytes, kBlockSize);
    if (node.position == m.own_position) {
      // The own block is refreshed from the file, unless the file's copy is
      // older: a write that did not get through is made again from memory.
      if (m.own_block_unwritten) {
        std::memcpy(&node.block, &m.own_block, kBlockSize);
      } else {
        std::memcpy(&m.own_block, bytes, kBlockSize);
      }
    }
    node.next = m.player_list;
    m.player_list = &node;
  }
}

void free_player_list(Mirlanto& m) {
  // The nodes go back to the pool; the list is empty again.
  PlayerNode* node = m.player_list;
  while (node) {
    PlayerNode* next = node->next;
    node->next = nullptr;
    node = next;
  }
  m.player_list = nullptr;
}

void write_own_block(Mirlanto& m) {
  if (!m.player_file || m.own_position < 0) return;
  // The block's short lock waits briefly for copies reading the file at
  // that moment; a copy stopped in the middle of a claim, holding this
  // block's lock, costs the tick no more than that. A write that did not get
  // through is made again at the next tick.
  file_call(m, [&m] {
    m.own_block_unwritten =
        m.player_file->seek(m.own_position) != m.own_position ||
        m.player_file->write_within(&m.own_block, kBlockSize, kBlockWritePatienceUs) != kBlockSize;
  });
  if (!m.own_block_unwritten) m.last_written = m.own_block;
}

bool release_block(Mirlanto& m) {
  if (m.own_position < 0) return true;
  m.own_block.marker = BLOCK_RELEASED;
  if (!m.player_file) {
    m.block_unreleased = true;
    return false;
  }
  // The release must reach the file: it waits for the lock like any claim,
  // and a write the file does not take is tried again a few times, a short
  // pause apart. One that never gets through is told in the end message.
  bool taken = false;
  file_call(m, [&m, &taken] {
    // The owner lock is asked for again first: after the drive was away the
    // block may be another copy's now, and nothing is written over it then.
    // A lock that this copy's own lost connection holds is no such sign: the
    // block still reads as this copy last wrote it, and is released.
    const std::int64_t owner = owner_lock_offset(m.own_position);
    m.file_result = static_cast<int>(m.owner_lock_lost_since_us >= 0 ? m.player_file->try_acquire(owner, 1)
                                                                    : m.player_file->renew(owner, 1));
    taken = static_cast<LockResult>(m.file_result) == LockResult::Busy && !own_block_still_ours(m);
    if (taken) return;
    bool written = false;
    for (int attempt = 1; !written; ++attempt) {
      written = m.player_file->seek(m.own_position) == m.own_position &&
                m.player_file->write(&m.own_block, kBlockSize) == kBlockSize;
      if (written || attempt >= kReleaseAttempts) break;
      if (m.clock) m.clock->sleep_until(m.clock->now_us() + kReleaseRetryPauseUs);
    }
    m.block_unreleased = !written;
    // Only after the release is written: a claimer that finds the mark still
    // in use must also find its owner alive. When the release did not get
    // through, the lock goes all the same: the mark left in use is then one
    // without an owner, which claims take and readers soon leave out.
    m.player_file->unlock(owner_lock_offset(m.own_position), 1);
  });
  if (taken) {
    m.block_claimed = false;
    end_program(m, End::BlockTaken);
  }
  return !m.block_unreleased;
}

}  // namespace arena
