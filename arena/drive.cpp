// The player file on a drive that may keep a call waiting, fail, or come
// back without the locks it held.
#include "arena/drive.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "arena/player_file.h"
#include "arena/startup.h"
#include "platform/signals/quit_signal.h"
#include "platform/terminal/charset.h"

namespace arena {

namespace {

// The middle row of the screen carries the notice.
constexpr int kNoticeRow = kScreenRows / 2;

using LockResult = platform::SharedFile::LockResult;

}  // namespace

// The watch takes the program's quit signals as well as the game's thread
// does: a thread held inside a drive takes no signal until the call
// returns. (The lock waits' timer signal goes to the waiting thread alone.)
DriveWatch::DriveWatch(Mirlanto& m)
    : m_(m), timer_fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)), thread_([this] { loop(); }) {}

DriveWatch::~DriveWatch() {
  quit_.store(true);
  set_timer(1);  // rings at once
  thread_.join();
  if (timer_fd_ >= 0) ::close(timer_fd_);
}

void DriveWatch::set_timer(std::int64_t us) {
  if (timer_fd_ < 0) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(us / 1'000'000);
  when.it_value.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
  ::timerfd_settime(timer_fd_, 0, &when, nullptr);
}

void DriveWatch::sleep() {
  if (timer_fd_ < 0) {
    ::poll(nullptr, 0, static_cast<int>(kDriveWaitStepUs / 1000));
    return;
  }
  pollfd ring{timer_fd_, POLLIN, 0};
  if (::poll(&ring, 1, -1) <= 0) return;
  std::uint64_t rings = 0;
  // Nonblocking: a ring the next call's timer cleared meanwhile reads nothing.
  if (::read(timer_fd_, &rings, sizeof rings) < 0) return;
}

// The clock's time with the lowest bit set: never 0, never kHeld.
void DriveWatch::begins() {
  const std::int64_t now = m_.clock->now_us();
  call_since_.store(now | 1);
  // A call soon after the last setting keeps it (one timer call a tick, not
  // one a call): the ring then comes up to kDriveTimerKeptUs early for this
  // call, and the watch sets the timer again for what is left of it.
  if (now - timer_set_us_ < kDriveTimerKeptUs) return;
  timer_set_us_ = now;
  set_timer(kDriveQuietUs);
}

void DriveWatch::ends() {
  std::int64_t since = call_since_.load();
  // The timer is left set: the next call sets it again, so it rings only
  // when a call has run kDriveQuietUs or, once, after the calls stop.
  if (since != kHeld && call_since_.compare_exchange_strong(since, 0)) return;
  // The watch holds the screen: it hands it back once it sees the call done.
  std::unique_lock lock(mutex_);
  call_done_.store(true);
  changed_.wait(lock, [this] { return call_since_.load() == 0; });
  call_done_.store(false);
  // Whatever the drive did meanwhile, the owner lock is looked at before
  // the next write.
  m_.next_lock_check_us = 0;
}

void DriveWatch::loop() {
  for (;;) {
    sleep();
    if (quit_.load()) return;
    std::int64_t since = call_since_.load();
    if (since <= 0) continue;  // the calls returned, and none was made since
    const std::int64_t ran_us = m_.clock->now_us() - since;
    if (ran_us < kDriveQuietUs) {
      // A ring a hair early by the game's clock, or one that crossed the
      // start of the next call: the timer set again for what is left of
      // this call's quiet time (never later than the call's own setting).
      set_timer(kDriveQuietUs - ran_us);
      continue;
    }
    if (!call_since_.compare_exchange_strong(since, kHeld)) continue;  // the call has just returned
    hold_screen(since);
    {
      std::lock_guard lock(mutex_);
      call_since_.store(0);
    }
    changed_.notify_all();
  }
}

void DriveWatch::hold_screen(std::int64_t since_us) {
  while (!call_done_.load()) {
    const std::int64_t waited_s = (m_.clock->now_us() - since_us) / 1'000'000;
    show_notice(m_, "Waiting for the drive: " + std::to_string(waited_s) + " s (ESC leaves)");
    m_.console->wait_keys(m_.clock->now_us() + kDriveWaitStepUs);
    if (m_.key_state[kScanEsc] != 0 || platform::quit_signal_received()) {
      // Nothing more can reach the file: the block stays as the drive has
      // it. The game's thread is inside the drive and cannot be unwound:
      // the program ends from here.
      m_.block_unreleased = m_.block_claimed;
      std::_Exit(announce_end(m_, End::DriveHung));
    }
  }
}

void file_call(Mirlanto& m, const std::function<void()>& call) {
  if (!m.drive_watch) {
    call();
    return;
  }
  m.drive_watch->begins();
  call();
  m.drive_watch->ends();
}

void show_notice(Mirlanto& m, const std::string& text) {
  if (!m.console) return;
  std::uint8_t frame[kScreenRows][kScreenColumns];
  std::memcpy(frame, m.screen_buffer, sizeof frame);
  // Only plain ASCII reaches the screen, one blank either side, centred.
  std::string line = " ";
  line += platform::printable_ascii(text);
  line += ' ';
  if (line.size() > static_cast<std::size_t>(kScreenColumns)) line.resize(kScreenColumns);
  const std::size_t left = (static_cast<std::size_t>(kScreenColumns) - line.size()) / 2;
  for (std::size_t i = 0; i < line.size(); ++i)
    frame[kNoticeRow][left + i] = static_cast<std::uint8_t>(line[i]);
  m.console->show(frame);
}

void drive_trouble_tick(Mirlanto& m) {
  const std::int64_t now = m.clock->now_us();
  if (m.drive_trouble_since_us < 0) {
    m.drive_trouble_since_us = now;
    m.next_reopen_us = now + kReopenEveryUs;
  }
  // While the file cannot be opened again, why it cannot is the news: the
  // handle's own calls then only say that it has no descriptor.
  if (m.reopen_error != 0) m.drive_error = m.reopen_error;
  if (now - m.drive_trouble_since_us >= platform::SharedFile::kDriveGiveUpUs) {
    m.block_unreleased = m.block_claimed;
    end_program(m, End::DriveLost);
  }
  show_notice(m, std::string("Drive not answering: ") + std::strerror(m.drive_error) + " (ESC leaves)");
  if (now < m.next_reopen_us) return;
  m.next_reopen_us = now + kReopenEveryUs;
  // A handle the drive has let go of stays dead: the file is opened again
  // by its name, in the folder it was first opened in.
  file_call(m, [&m] { m.reopen_error = m.player_file->reopen(m.player_path) ? 0 : m.player_file->last_error(); });
}

void drive_back(Mirlanto& m) {
  m.drive_trouble_since_us = -1;
  m.drive_error = 0;
  m.reopen_error = 0;
  m.next_lock_check_us = 0;
}

void check_owner_lock(Mirlanto& m) {
  if (!m.player_file || !m.block_claimed || m.own_position < 0) return;
  const std::int64_t now = m.clock->now_us();
  if (now < m.next_lock_check_us) return;
  m.next_lock_check_us = now + kLockCheckEveryUs;
  // The owner lock asked for again, one request: a lock the drive dropped is
  // taken again when nobody else holds it (a copy goes on rewriting its block
  // every second, so no claim takes the block meanwhile); one that another
  // copy holds now means the block is that copy's.
  // While a lost connection holds it, the lock is not this handle's: it is
  // asked for as a new lock.
  const bool lost = m.owner_lock_lost_since_us >= 0;
  file_call(m, [&m, lost] {
    const std::int64_t at = owner_lock_offset(m.own_position);
    m.file_result = static_cast<int>(lost ? m.player_file->try_acquire(at, 1) : m.player_file->renew(at, 1));
  });
  const auto result = static_cast<LockResult>(m.file_result);
  if (result == LockResult::Taken) m.owner_lock_lost_since_us = -1;
  if (result != LockResult::Busy) return;
  // Any other failure: the drive did not answer; the reads say so, and the
  // next check asks again.
  bool ours = false;
  file_call(m, [&m, &ours] { ours = own_block_still_ours(m); });
  if (ours) {
    if (!lost) m.owner_lock_lost_since_us = now;
    return;
  }
  m.block_claimed = false;  // nothing more is written to the block
  end_program(m, End::BlockTaken);
}

bool own_block_still_ours(Mirlanto& m) {
  if (!m.written_once) return false;
  PlayerBlock in_file{};
  const long got = m.player_file->seek(m.own_position) == m.own_position
                       ? m.player_file->read_within(&in_file, kBlockSize, kBlockWritePatienceUs)
                       : -1;
  return got == kBlockSize && std::memcmp(&in_file, &m.last_written, kBlockSize) == 0;
}

void show_lost_lock_note(Mirlanto& m) {
  if (m.owner_lock_lost_since_us < 0 || !m.clock) return;
  if (m.clock->now_us() - m.owner_lock_lost_since_us < kLostLockNoteUs) show_notice(m, kLostLockNote);
}

}  // namespace arena
