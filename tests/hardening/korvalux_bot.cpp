// One korvalux player as a process of its own, for the crash run
// (bench/crash_korvalux.py): the real start-up and turn loop on the headless
// backend, playing random acceptable moves until it is killed.
//
//   korvalux_bot <game file> <name> <W|B> <seed> <journal file>
//
// Every record the player writes to the game file is first appended to the
// journal (4 bytes of process id, then the 199 bytes), in the same locked
// step as the write, so the journal lists the writes in the order in which
// they reach the file. A killed player leaves its colour marked present, as
// a machine switched off does; its presence lock goes with the process, so
// the bot started again under the same name is let in without any help.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "chess/play/testing/korvalux_kit.h"
#include "chess/rules/rules.h"
#include "platform/file/shared_file.h"
#include "platform/file/syscalls.h"

namespace {

class JournalSyscalls : public platform::Syscalls {
public:
  JournalSyscalls(int journal_fd) : journal_(journal_fd), next_(&platform::syscalls()) { platform::set_syscalls(this); }
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    // Records only (alone, or with the ending block after them): the game
    // history beside the game file is written too.
    if (count >= static_cast<size_t>(chess::kRecordSize) && offset == 0 && std::memcmp(buf, "KORVALUXini", 12) == 0) {
      unsigned char entry[4 + chess::kRecordSize];
      const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
      std::memcpy(entry, &pid, 4);
      std::memcpy(entry + 4, buf, sizeof entry - 4);
      if (::write(journal_, entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) std::abort();
    }
    return next_->pwrite(fd, buf, count, offset);
  }
  int open(const char* path, int flags, mode_t mode) override { return next_->open(path, flags, mode); }
  int close(int fd) override { return next_->close(fd); }
  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override { return next_->pread(fd, buf, count, offset); }
  int lock(int fd, int cmd, struct flock* fl) override { return next_->lock(fd, cmd, fl); }
  int test_lock(int fd, struct flock* fl) override { return next_->test_lock(fd, fl); }
  int fstat(int fd, struct stat* st) override { return next_->fstat(fd, st); }

private:
  int journal_;
  platform::Syscalls* next_;
};

void nap_ms(int ms) {
  struct timespec t {
    0, ms * 1'000'000L
  };
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: korvalux_bot <game file> <name> <W|B> <seed> <journal file>\n");
    return 2;
  }
  const std::string path = argv[1], name = argv[2], colour = argv[3];
  const int side = colour == "B" ? 1 : 0;
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  const int journal = ::open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (journal < 0) return 2;

  JournalSyscalls journaling(journal);
  chess::testing::Copy c(true);
  c.backend.idle_limit_us = INT64_MAX / 4;
  if (const int code = c.start({path, name, colour}); code != -1) {
    std::fprintf(stderr, "%s", c.output().c_str());
    return code;
  }
  static constexpr std::uint16_t kPromotion[4] = {chess::kKeyQ, chess::kKeyT, chess::kKeyH, chess::kKeyB};
  for (;;) {
    const chess::GameRecord& now = c.k().position.record;
    if (chess::is_game_record(now, chess::kRecordSize) && chess::side_to_move(now) == side) {
      const auto choices = chess::testing::acceptable_moves(now);
      if (choices.empty()) {
        c.backend.key(chess::kKeyY);  // mate or stalemate: play again
      } else {
        const chess::testing::Move m = choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(rng)];
        c.click_square(m.from_row, m.from_col);
        c.click_square(m.to_row, m.to_col);
        c.backend.key(kPromotion[std::uniform_int_distribution<int>(0, 3)(rng)]);  // used only by a promotion
      }
    } else {
      nap_ms(2);  // waiting for the other side: poll the file now and then, never spin
    }
    const int r = c.pass_code();
    c.backend.clear_script();
    if (r != 1) {
      std::fprintf(stderr, "korvalux_bot %s: the turn loop ended (%d)\n%s", name.c_str(), r, c.output().c_str());
      return 1;
    }
  }
}
