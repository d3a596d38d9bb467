#pragma once
// The player file on a drive that may keep a call waiting, fail, or come
// back without the locks it held: file calls that never freeze the screen,
// the notice that tells the player, the file opened again by its name, and
// the owner lock checked and taken again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "arena/mirlanto.h"

namespace arena {

// How long a file call runs before the player is told that the game waits
// for the drive; how often the notice and the keys are looked at while a
// call keeps the game waiting.
inline constexpr std::int64_t kDriveQuietUs = 400'000;
inline constexpr std::int64_t kDriveWaitStepUs = 100'000;
// How often the owner lock is checked, and the file opened again while it
// fails.
inline constexpr std::int64_t kLockCheckEveryUs = 1'000'000;
inline constexpr std::int64_t kReopenEveryUs = 1'000'000;

// Watches the file calls of the game's thread from a thread of its own.
// The watch sleeps on a timer that the calls set to ring kDriveQuietUs
// after they began. The game's calls come every tick, far less than that
// apart, so each tick pushes the ring on: the watch wakes only for a call
// that has run that long, and once after the calls stop, never
// periodically (one timer call a tick; no thread woken in each of hundreds
// of copies). While a call has kept the game waiting for kDriveQuietUs,
// the watch holds the screen and the keys: the frame last shown with a
// notice that counts the seconds, and ESC (or a quit signal) ends the
// program at once with End::DriveHung, the terminal given back and the
// message printed (the process itself ends when the kernel lets go of the
// call). When the call returns, the watch hands the screen back and the
// game goes on.
class DriveWatch {
public:
  explicit DriveWatch(Mirlanto& m);
  ~DriveWatch();
  DriveWatch(const DriveWatch&) = delete;
  DriveWatch& operator=(const DriveWatch&) = delete;

  // Around every file call of the game's thread. ends() waits while the
  // watch still holds the screen.
  void begins();
  void ends();

private:
  void loop();
  // Sleeps until the timer rings or the watch is told to end.
  void sleep();
  // Sets the timer to ring in `us` microseconds.
  void set_timer(std::int64_t us);
  void hold_screen(std::int64_t since_us);

  Mirlanto& m_;
  // 0: no call; above 0: a call runs since then (own clock); kHeld: the
  // watch holds the screen.
  static constexpr std::int64_t kHeld = -1;
  std::atomic<std::int64_t> call_since_{0};
  std::atomic<bool> call_done_{false};
  std::atomic<bool> quit_{false};
  // When the game's thread last set the timer (its clock).
  static constexpr std::int64_t kDriveTimerKeptUs = 50'000;
  std::int64_t timer_set_us_ = INT64_MIN / 2;
  // A timerfd that rings when a call has run kDriveQuietUs (-1: none could
  // be made, and the watch looks every kDriveWaitStepUs instead).
  int timer_fd_ = -1;
  // The hand-back of the screen after a call the watch held it for.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Makes one call on the player file, under the drive watch when there is
// one (the real program); tests without one simply make the call.
void file_call(Mirlanto& m, const std::function<void()>& call);

// One tick while the file fails: the last frame with a notice saying why,
// the file opened again by its name once a second, and End::DriveLost once
// it has failed for SharedFile::kDriveGiveUpUs.
void drive_trouble_tick(Mirlanto& m);

// The file answers again after failing: the owner lock is checked before
// anything is written.
void drive_back(Mirlanto& m);

// Once every kLockCheckEveryUs (and at once after the drive kept the game
// waiting or failed): the owner lock asked for again. A lock the drive
// dropped is taken again when nobody else holds it; when another copy holds
// it, the block is that copy's and the game ends with End::BlockTaken
// without writing anything more. But when the block still reads as this
// copy last wrote it, no other copy has claimed it (a claim writes its own
// block under the block's lock): the holder is this copy's own lost
// connection to the drive, a client that died holding the lock, which the
// server drops with that client's session (a minute or more). The game
// goes on, says so for kLostLockNoteUs, and takes the lock once it is free.
void check_owner_lock(Mirlanto& m);
inline constexpr std::int64_t kLostLockNoteUs = 5'000'000;
inline constexpr char kLostLockNote[] = "Your block is held by your lost drive connection until the drive drops it";

// Whether the own block in the file, read under its lock, is the block this
// copy last wrote (nobody else has claimed it). One file call, made by the
// caller's file_call.
bool own_block_still_ours(Mirlanto& m);
// The lost-connection note over the frame just drawn, while it is due.
void show_lost_lock_note(Mirlanto& m);

// The frame last shown with one line of text over its middle row.
void show_notice(Mirlanto& m, const std::string& text);

}  // namespace arena
