/*
 * Measures real time from the moment each RealClock is made: now_us() subtracts that origin and
 * sleep_until() adds it back, so deadlines are on the now_us() scale.
 */
#include "platform/clock/clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>

namespace platform {

namespace {
std::int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

int poll_timeout_ms(std::int64_t now_us, std::int64_t until_us) {
  if (until_us < 0 || until_us == std::numeric_limits<std::int64_t>::max()) return -1;
  // With 1 us left this gives (1 + 999) / 1000 = 1 ms; a moment already past clamps to 0, so
  // poll() does not wait.
  const std::int64_t left_ms = (until_us - now_us + 999) / 1000;
  return static_cast<int>(std::clamp<std::int64_t>(left_ms, 0, INT_MAX));
}

RealClock::RealClock() : origin_us_(monotonic_us()) {}

std::int64_t RealClock::now_us() { return monotonic_us() - origin_us_; }

std::int64_t RealClock::wall_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void RealClock::sleep_until(std::int64_t deadline_us) {
  const std::int64_t abs_us = deadline_us + origin_us_;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(abs_us / 1000000);
  ts.tv_nsec = static_cast<long>((abs_us % 1000000) * 1000);
  // The deadline is absolute, so a sleep cut short by a signal goes on with the same ts and grows
  // no longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace platform
