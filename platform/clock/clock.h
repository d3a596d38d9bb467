#pragma once
// Time as the games see it: a monotonic clock in microseconds, the PC timer
// tick derived from it (1193182/65536, about 18.2065 per second, with no
// midnight wrap), and the wall clock in whole seconds.
#include <cstdint>

namespace platform {

__extension__ typedef __int128 wide_int;  // intermediate products of tick arithmetic

class Clock {
public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds.
  virtual std::int64_t now_us() = 0;
  // Wall-clock time in whole seconds (the arena's player clock).
  virtual std::int64_t wall_seconds() = 0;
  // Sleeps until now_us() >= deadline_us (a fake clock just jumps there).
  virtual void sleep_until(std::int64_t deadline_us) = 0;

  // PC timer ticks since the clock's origin.
  std::uint32_t bios_ticks() { return ticks_from_us(now_us()); }

  static std::uint32_t ticks_from_us(std::int64_t us) {
    return static_cast<std::uint32_t>((static_cast<wide_int>(us) * 1193182) / (static_cast<wide_int>(65536) * 1000000));
  }
  // The first moment (in microseconds) at which the tick count reaches `ticks`.
  static std::int64_t us_from_ticks(std::uint64_t ticks) {
    const wide_int num = static_cast<wide_int>(ticks) * 65536 * 1000000;
    return static_cast<std::int64_t>((num + 1193182 - 1) / 1193182);
  }
};

// The timeout for poll() that sleeps from now_us until until_us, in whole
// milliseconds rounded up, so the sleep never ends before until_us; -1 (no
// limit) when until_us is negative or the largest value.
int poll_timeout_ms(std::int64_t now_us, std::int64_t until_us);

class RealClock final : public Clock {
public:
  RealClock();
  std::int64_t now_us() override;
  std::int64_t wall_seconds() override;
  void sleep_until(std::int64_t deadline_us) override;

private:
  std::int64_t origin_us_;
};

// A clock for tests: time moves only when told to, or when something sleeps.
class FakeClock final : public Clock {
public:
  explicit FakeClock(std::int64_t start_us = 0, std::int64_t wall_start = 1700000000)
      : now_(start_us), wall_base_(wall_start), start_(start_us) {}
  std::int64_t now_us() override { return now_; }
  std::int64_t wall_seconds() override { return wall_base_ + (now_ - start_) / 1000000; }
  void sleep_until(std::int64_t deadline_us) override {
    if (deadline_us > now_) now_ = deadline_us;
  }
  void advance_us(std::int64_t us) { now_ += us; }
  void set_wall_base(std::int64_t wall) {
    wall_base_ = wall;
    start_ = now_;
  }

private:
  std::int64_t now_;
  std::int64_t wall_base_;
  std::int64_t start_;
};

}  // namespace platform
