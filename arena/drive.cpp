// The player file on a drive that may keep a call waiting, fail, or come
// back without the locks it held.
#include "arena/drive.h"

#include <cerrno>
#include <cstring>

#include "arena/player_file.h"
#include "arena/startup.h"
#include "platform/signals/quit_signal.h"

namespace arena {

namespace {

// The middle row of the screen carries the notice.
constexpr int kNoticeRow = kScreenRows / 2;

using OwnLock = platform::SharedFile::OwnLock;

// Waits for the running file call, telling the player and reading the keys
// meanwhile; ends the game when the player leaves.
void wait_for_drive(Mirlanto& m) {
  const std::int64_t since = m.clock->now_us() - kDriveQuietUs;
  m.drive_was_away = true;
  for (;;) {
    const std::int64_t waited_s = (m.clock->now_us() - since) / 1'000'000;
    show_notice(m, "Waiting for the drive: " + std::to_string(waited_s) + " s (ESC leaves)");
    m.console->wait_keys(m.clock->now_us() + kDriveWaitStepUs);
    if (m.file_worker->wait_for(0)) break;
    if (m.key_state[kScanEsc] != 0 || platform::quit_signal_received()) {
      // Nothing more can reach the file: the block stays as the drive has it.
      m.block_unreleased = m.block_claimed;
      end_program(m, End::DriveHung);
    }
  }
  // The call is back: whatever the drive did meanwhile, the owner lock is
  // looked at before the next write.
  m.next_lock_check_us = 0;
}

}  // namespace

void file_call(Mirlanto& m, const std::function<void()>& call) {
  if (!m.file_worker) {
    call();
    return;
  }
  // Only a call left running by an earlier wait can be in the way.
  if (!m.file_worker->start(call)) {
    wait_for_drive(m);
    m.file_worker->start(call);
  }
  if (!m.file_worker->wait_for(kDriveQuietUs)) wait_for_drive(m);
}

bool drive_failure(int err) { return err != 0 && err != EAGAIN && err != EACCES; }

void show_notice(Mirlanto& m, const std::string& text) {
  if (!m.console) return;
  std::uint8_t frame[kScreenRows][kScreenColumns];
  std::memcpy(frame, m.screen_buffer, sizeof frame);
  // Only plain ASCII reaches the screen, one blank either side, centred.
  std::string line = " ";
  for (const char c : text) line += c >= 0x20 && c < 0x7F ? c : '?';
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
  m.drive_was_away = true;
  if (now - m.drive_trouble_since_us >= kDriveGiveUpUs) {
    m.block_unreleased = m.block_claimed;
    end_program(m, End::DriveLost);
  }
  show_notice(m, std::string("Drive not answering: ") + std::strerror(m.drive_error) + " (ESC leaves)");
  if (now < m.next_reopen_us) return;
  m.next_reopen_us = now + kReopenEveryUs;
  // A handle the drive has let go of stays dead: the file is opened again
  // by its name, and the new handle replaces the old one when it works.
  file_call(m, [&m] { reopen_player_file(m); });
}

void drive_back(Mirlanto& m) {
  m.drive_trouble_since_us = -1;
  m.drive_error = 0;
  m.next_lock_check_us = 0;
}

void check_owner_lock(Mirlanto& m) {
  if (!m.player_file || !m.block_claimed || m.own_position < 0) return;
  const std::int64_t now = m.clock->now_us();
  if (now < m.next_lock_check_us) return;
  m.next_lock_check_us = now + kLockCheckEveryUs;
  file_call(m, [&m] {
    m.file_result = static_cast<int>(
        m.player_file->own_lock(owner_lock_offset(m.own_position), 1, m.drive_was_away));
  });
  switch (static_cast<OwnLock>(m.file_result)) {
    case OwnLock::Held:
      m.drive_was_away = false;
      return;
    case OwnLock::TakenByOther:
      m.block_claimed = false;  // nothing more is written to the block
      end_program(m, End::BlockTaken);
    case OwnLock::Unknown:
      // The query failed; when the drive fails, the next read says so.
      // A handle opened again holds no lock yet: take it.
      if (m.player_file->last_error() != EINVAL) return;
      break;
    case OwnLock::Lost:
      break;
  }
  file_call(m, [&m] { m.file_result = static_cast<int>(retake_owner_lock(m)); });
  switch (static_cast<Retake>(m.file_result)) {
    case Retake::Retaken:
      m.drive_was_away = false;
      return;
    case Retake::Taken:
      m.block_claimed = false;
      end_program(m, End::BlockTaken);
    case Retake::Failed:
      // Tried again at the next check.
      m.next_lock_check_us = now;
      return;
  }
}

}  // namespace arena
