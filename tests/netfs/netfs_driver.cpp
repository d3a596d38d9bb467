// Plays both games across two mounts of one network share, the way players
// on two machines would, and prints what each side saw:
//
//   netfs_driver korvalux DIR_A DIR_B   Fool's mate: White on DIR_A, Black
//                                       and a watcher on DIR_B
//   netfs_driver mirlanto DIR_A DIR_B   copies on both mounts follow each
//                                       other's moves; eight-copy claim races
//   netfs_driver exchange DIR           the cost of one locked exchange
//   netfs_driver visibility DIR_A DIR_B [--write-cache]
//                                       whether a write through DIR_A is read
//                                       through DIR_B at once: a plain write,
//                                       and the games' writes (each ends in
//                                       an unlock); --write-cache requires
//                                       the plain write to be missed (a
//                                       client that holds written bytes)
//
// Every copy runs in-process on a fake clock and a headless screen, but
// opens the shared file through its own mount, so what it reads is what that
// mount's client gives. Exit status 0 when every check held.
//
// NETFS_READS=fadvise makes the file system refuse O_DIRECT opens (reads then
// drop the cache before each read); NETFS_READS=cached makes every file look
// as if it were on a local disk (plain cached reads, as before the network
// read path existed). Both are for comparison only.
#include <fcntl.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arena/player_file.h"
#include "arena/testing/claim_race.h"
#include "arena/testing/copy.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/record/keys.h"
#include "platform/file/shared_file.h"
#include "platform/file/syscalls.h"
#include "platform/file/testing/temp_dir.h"

namespace {

// How long a copy may keep reading old bytes before the move counts as lost.
constexpr int kSeenWithinMs = 3000;
constexpr int kRetryMs = 50;

void sleep_ms(int ms) {
  struct timespec t {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&t, &t) != 0) {
  }
}

const char* path_name(platform::SharedFile::ReadPath p) {
  switch (p) {
    case platform::SharedFile::ReadPath::Cached: return "cached";
    case platform::SharedFile::ReadPath::Direct: return "O_DIRECT";
    case platform::SharedFile::ReadPath::Drop: return "fadvise";
  }
  return "?";
}

struct Tally {
  int moves = 0, seen = 0, stale = 0, lost = 0;
  void add(const Tally& t) {
    moves += t.moves;
    seen += t.seen;
    stale += t.stale;
    lost += t.lost;
  }
};

// The read path forced by NETFS_READS.
class ForcedReads : public platform::Syscalls {
public:
  explicit ForcedReads(std::string mode) : mode_(std::move(mode)) {}
  int open(const char* path, int flags, mode_t mode) override {
    if (mode_ == "fadvise" && (flags & O_DIRECT) != 0) {
      errno = EINVAL;
      return -1;
    }
    return Syscalls::open(path, flags, mode);
  }
  int fstatfs(int fd, struct statfs* st) override {
    const int r = Syscalls::fstatfs(fd, st);
    if (r == 0 && mode_ == "cached") st->f_type = 0xEF53;  // ext4
    return r;
  }

private:
  std::string mode_;
};

// ------------------------------------------------------------------ korvalux

using chess::testing::bytes_of;
namespace kvx = chess::testing;

// Looks again and again until `look` sees what it waits for (1), the copy
// ends (-1) or kSeenWithinMs pass; every look that finds old bytes is a
// stale read.
Tally until_seen(const std::function<int()>& look) {
  Tally t;
  t.moves = 1;
  for (int waited = 0;; waited += kRetryMs) {
    const int seen = look();
    if (seen > 0) {
      ++t.seen;
      return t;
    }
    if (seen == 0) ++t.stale;
    if (seen < 0 || waited >= kSeenWithinMs) {
      ++t.lost;
      return t;
    }
    sleep_ms(kRetryMs);
  }
}

// Passes `reader` until its record is `expect`: each pass reads the file
// under the record lock.
Tally follow(kvx::Copy& reader, const chess::GameRecord& expect) {
  return until_seen([&] {
    if (!reader.pass()) return -1;
    return bytes_of(reader.k().position.record) == bytes_of(expect) ? 1 : 0;
  });
}

int korvalux(const std::string& a, const std::string& b) {
  const std::string on_a = a + "/fools-mate.kvx", on_b = b + "/fools-mate.kvx";
  ::unlink(on_a.c_str());
  kvx::Copy white{true}, black{true}, watcher{true};
  const struct {
    kvx::Copy& copy;
    const char* who;
    std::vector<std::string> args;
  } joins[] = {
      {white, "White", {on_a, "Alice", "W"}}, {black, "Black", {on_b, "Bob", "B"}}, {watcher, "the watcher", {on_b}}};
  for (const auto& j : joins) {
    if (!j.copy.join(j.args)) {
      std::printf("korvalux: %s was not let in:\n%s", j.who, j.copy.output().c_str());
      return 1;
    }
  }
  std::printf("korvalux: read paths White %s, Black %s, watcher %s\n", path_name(white.k().game_file->read_path()),
              path_name(black.k().game_file->read_path()), path_name(watcher.k().game_file->read_path()));
  // Black's first pass reads the record with both players in.
  chess::GameRecord expect = kvx::file_record(on_a);
  Tally players, watching;
  players.add(follow(black, expect));
  struct Step {
    int side;
    const char *from, *to;
  } const steps[] = {{0, "f2", "f3"}, {1, "e7", "e5"}, {0, "g2", "g4"}, {1, "d8", "h4"}};
  for (const Step& s : steps) {
    kvx::Copy& mover = s.side == 0 ? white : black;
    kvx::Copy& waiter = s.side == 0 ? black : white;
    mover.click(s.from).click(s.to);
    if (!mover.pass()) {
      std::printf("korvalux: %s left instead of moving %s-%s\n", s.side == 0 ? "White" : "Black", s.from, s.to);
      return 1;
    }
    kvx::model_move(expect, s.side, s.from, s.to);
    if (bytes_of(mover.k().position.record) != bytes_of(expect)) {
      std::printf("korvalux: %s-%s was not made as expected (the mover's record differs)\n", s.from, s.to);
      return 1;
    }
    players.add(follow(waiter, expect));
    watching.add(follow(watcher, expect));
  }
  // White is mated and leaves at the restart question; Black leaves with Esc.
  white.pass();
  expect.present[0] = 'N';
  black.keys({chess::kKeyEsc});
  for (int i = 0; i < 4 && black.pass(); ++i) black.keys({chess::kKeyEsc});
  expect.present[1] = 'N';
  // The record at the file's start; the ending block after it is the game's
  // own business.
  const bool kept_a = kvx::record_bytes_in(on_a) == bytes_of(expect);
  const bool kept_b = kvx::record_bytes_in(on_b) == bytes_of(expect);
  std::printf("korvalux: moves seen across by the other player %d/%d, by the watcher %d/%d; stale reads %d\n",
              players.seen - 1, players.moves - 1, watching.seen, watching.moves, players.stale + watching.stale);
  std::printf("korvalux: final file after both left %s on mount A, %s on mount B\n",
              kept_a ? "holds every move, both absent" : "LOST DATA", kept_b ? "the same" : "DIFFERS");
  const bool ok = players.lost + watching.lost == 0 && players.stale + watching.stale == 0 && kept_a && kept_b;
  return ok ? 0 : 1;
}

// ------------------------------------------------------------------ mirlanto

struct Arena {
  arena::testing::Copy copy;
  int claim(const std::string& path, const char* name, char face) {
    copy.set_user(name, face);
    return copy.run([&] {
      arena::open_player_file(copy.m, path.c_str());
      arena::claim_block(copy.m);
    });
  }
  // The block of the player named `name` in this copy's next list.
  bool sees(const char* name, int row, int column) {
    bool found = false;
    copy.run([&] {
      arena::read_player_list(copy.m);
      for (const arena::PlayerNode* n = copy.m.player_list; n != nullptr; n = n->next)
        if (std::strncmp(n->block.name, name, sizeof n->block.name) == 0 && n->block.row == row &&
            n->block.column == column)
          found = true;
      arena::free_player_list(copy.m);
    });
    return found;
  }
  void move_to(int row, int column) {
    copy.m.own_block.row = static_cast<std::int8_t>(row);
    copy.m.own_block.column = static_cast<std::int8_t>(column);
    copy.run([&] { arena::write_own_block(copy.m); });
  }
};

Tally watch_for(Arena& reader, const char* name, int row, int column) {
  return until_seen([&] { return reader.sees(name, row, column) ? 1 : 0; });
}

bool write_free_blocks(const std::string& path, int blocks) {
  return platform::testing::write_bytes(path, std::vector<std::uint8_t>(static_cast<std::size_t>(blocks) * 16, 0));
}

int mirlanto(const std::string& a, const std::string& b) {
  const std::string on_a = a + "/mirlanto.dat", on_b = b + "/mirlanto.dat";
  if (!write_free_blocks(on_a, 8)) {
    std::printf("mirlanto: cannot write %s\n", on_a.c_str());
    return 1;
  }
  Tally moves;
  {
    Arena ann, bob;
    if (ann.claim(on_a, "ann", 'a') != -1 || bob.claim(on_b, "bob", 'b') != -1) {
      std::printf("mirlanto: a claim failed:\n%s%s", ann.copy.output().c_str(), bob.copy.output().c_str());
      return 1;
    }
    std::printf("mirlanto: read paths ann %s, bob %s; blocks %d and %d\n",
                path_name(ann.copy.m.player_file->read_path()), path_name(bob.copy.m.player_file->read_path()),
                ann.copy.m.own_position, bob.copy.m.own_position);
    moves.add(watch_for(bob, "ann", ann.copy.m.own_block.row, ann.copy.m.own_block.column));
    moves.add(watch_for(ann, "bob", bob.copy.m.own_block.row, bob.copy.m.own_block.column));
    // Ten steps each, along the top rows, one copy after the other.
    for (int step = 0; step < 10; ++step) {
      const int column = arena::cell_column(step);
      ann.move_to(1, column);
      moves.add(watch_for(bob, "ann", 1, column));
      bob.move_to(3, column);
      moves.add(watch_for(ann, "bob", 3, column));
    }
    ann.copy.run([&] { arena::release_block(ann.copy.m); });
    bob.copy.run([&] { arena::release_block(bob.copy.m); });
  }
  std::printf("mirlanto: moves seen across %d/%d; stale reads %d\n", moves.seen, moves.moves, moves.stale);

  constexpr int kRounds = 4, kCopies = 8;
  int whole_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (!write_free_blocks(on_a, kCopies)) return 1;
    const auto results = arena::testing::claim_race([&](int i) { return i % 2 == 0 ? on_a : on_b; }, kCopies);
    std::set<int> blocks;
    int claimed = 0;
    for (const auto& r : results) {
      if (r.code != -1) continue;
      ++claimed;
      blocks.insert(r.position);
    }
    const auto file = platform::testing::read_bytes(on_b);
    int in_use = 0;
    for (std::size_t i = 0; i + 16 <= file.size(); i += 16) in_use += file[i] == arena::BLOCK_IN_USE;
    std::printf(
        "mirlanto: claim race %d: %d copies (4 per mount), %d claimed, %zu distinct blocks, %d in use in the file\n",
        round + 1, kCopies, claimed, blocks.size(), in_use);
    if (claimed == kCopies && static_cast<int>(blocks.size()) == kCopies && in_use == kCopies) ++whole_rounds;
  }
  std::printf("mirlanto: claim races with %d distinct blocks: %d/%d\n", kCopies, whole_rounds, kRounds);
  return moves.lost == 0 && moves.stale == 0 && whole_rounds == kRounds ? 0 : 1;
}

// ------------------------------------------------------------------ cost

// The median time of one exchange as korvalux makes it: lock the record,
// read it, write it back, unlock.
int exchange(const std::string& dir, const char* label) {
  const std::string path = dir + "/exchange.kvx";
  platform::testing::write_bytes(path, std::vector<std::uint8_t>(199, 'x'));
  auto f = platform::SharedFile::open(path, platform::SharedFile::Access::ReadWrite);
  if (!f || !f->set_retry_count(10, 5)) {
    std::printf("exchange: cannot open %s\n", path.c_str());
    return 1;
  }
  constexpr int kExchanges = 200;
  std::vector<double> ms;
  unsigned char record[199];
  for (int i = 0; i < kExchanges; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = f->lock(0, 199) && f->seek(0) == 0 && f->read(record, sizeof record) == 199 && f->seek(0) == 0 &&
                    f->write(record, sizeof record) == 199 && f->unlock(0, 199);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      std::printf("exchange: failed on %s (errno %d)\n", label, f->last_error());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("exchange: one locked read-write of the record on %s (%s reads): %.3f ms (median of %d)\n", label,
              path_name(f->read_path()), ms[ms.size() / 2], kExchanges);
  f.reset();
  ::unlink(path.c_str());
  return 0;
}

// ------------------------------------------------------------------ visibility

// One 199-byte write through mount A and, at once, one look through mount B
// on the path the games read by (past B's cache); `write` makes the write
// with the value given. A look that misses it counts; with `follow`, B looks
// again every few milliseconds until it sees the write or kVisibilityBoundMs
// pass, and a write never seen counts as lost.
constexpr int kVisibilityTries = 40;
constexpr int kVisibilityBoundMs = 1000;

struct Missed {
  int at_once = 0, lost = 0;
};

Missed missed_writes(platform::SharedFile& reader, const std::function<bool(unsigned char)>& write, bool follow) {
  Missed missed;
  unsigned char seen[199];
  const auto sees = [&](unsigned char value) {
    return reader.peek(seen, sizeof seen, 0) == static_cast<long>(sizeof seen) &&
           std::all_of(std::begin(seen), std::end(seen), [&](unsigned char c) { return c == value; });
  };
  for (int i = 0; i < kVisibilityTries; ++i) {
    const auto value = static_cast<unsigned char>(1 + i % 250);
    if (!write(value)) return {-1, -1};
    if (sees(value)) continue;
    ++missed.at_once;
    if (!follow) continue;
    int waited = 0;
    while (waited < kVisibilityBoundMs && !sees(value)) {
      sleep_ms(5);
      waited += 5;
    }
    if (waited >= kVisibilityBoundMs) ++missed.lost;
  }
  return missed;
}

int visibility(const std::string& a, const std::string& b, bool write_cache) {
  const std::string on_a = a + "/visibility.dat", on_b = b + "/visibility.dat";
  if (!platform::testing::write_bytes(on_a, std::vector<std::uint8_t>(199, 0))) {
    std::printf("visibility: cannot write %s\n", on_a.c_str());
    return 1;
  }
  auto writer = platform::SharedFile::open(on_a, platform::SharedFile::Access::ReadWrite);
  auto reader = platform::SharedFile::open(on_b, platform::SharedFile::Access::ReadWrite);
  const int plain_fd = ::open(on_a.c_str(), O_RDWR | O_CLOEXEC);
  if (!writer || !reader || plain_fd < 0 || !writer->set_retry_count(10, 5)) {
    std::printf("visibility: cannot open %s through both mounts\n", on_a.c_str());
    return 1;
  }
  unsigned char bytes[199];
  const auto fill = [&](unsigned char v) { std::memset(bytes, v, sizeof bytes); };
  struct Way {
    const char* what;
    bool game;  // the way one of the games writes
    std::function<bool(unsigned char)> write;
  } const ways[] = {
      {"a plain write, no lock, no fsync", false,
       [&](unsigned char v) {
         fill(v);
         return ::pwrite(plain_fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
       }},
      {"a plain write, then fsync", false,
       [&](unsigned char v) {
         fill(v);
         return ::pwrite(plain_fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) &&
                ::fsync(plain_fd) == 0;
       }},
      {"mirlanto's block write (its own short lock)", true,
       [&](unsigned char v) {
         fill(v);
         return writer->seek(0) == 0 && writer->write_within(bytes, sizeof bytes, 20'000) == sizeof bytes;
       }},
      {"korvalux's record write (under the record lock, then unlock)", true,
       [&](unsigned char v) {
         fill(v);
         return writer->lock(0, 199) && writer->seek(0) == 0 && writer->write(bytes, sizeof bytes) == sizeof bytes &&
                writer->unlock(0, 199);
       }},
  };
  bool ok = true;
  for (const Way& w : ways) {
    const Missed m = missed_writes(*reader, w.write, w.game);
    std::printf("visibility: %s: missed through the other mount at once %d/%d", w.what, m.at_once, kVisibilityTries);
    if (w.game) std::printf(", not seen within %d ms %d", kVisibilityBoundMs, m.lost);
    std::printf("\n");
    ok = ok && m.at_once >= 0 && (!w.game || m.lost == 0);
  }
  // A client that caches writes must show it on back-to-back plain writes
  // (else this test shows nothing about the games' writes).
  if (write_cache) {
    const Missed m = missed_writes(*reader, ways[0].write, false);
    const bool shown = m.at_once > kVisibilityTries / 2;
    std::printf("visibility: the client holds plain writes: %s (missed at once %d/%d again)\n", shown ? "yes" : "NO",
                m.at_once, kVisibilityTries);
    ok = ok && shown;
  }
  ::close(plain_fd);
  writer.reset();
  reader.reset();
  ::unlink(on_a.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* forced = std::getenv("NETFS_READS");
  ForcedReads forced_reads{forced != nullptr ? forced : ""};
  if (forced != nullptr && forced[0] != '\0') platform::set_syscalls(&forced_reads);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "korvalux" && argc == 4) return korvalux(argv[2], argv[3]);
  if (what == "mirlanto" && argc == 4) return mirlanto(argv[2], argv[3]);
  if (what == "visibility" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--write-cache") == 0)))
    return visibility(argv[2], argv[3], argc == 5);
  if (what == "exchange" && argc == 3) {
    platform::testing::TempDir local{"netfs-local"};
    const int volume = exchange(argv[2], "the share");
    return volume | exchange(local.path(), "a local disk");
  }
  std::fprintf(stderr,
               "usage: netfs_driver korvalux DIR_A DIR_B | mirlanto DIR_A DIR_B | exchange DIR | "
               "visibility DIR_A DIR_B [--write-cache]\n");
  return 2;
}
