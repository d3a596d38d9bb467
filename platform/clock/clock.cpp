#include "platform/clock/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {
std::int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

RealClock::RealClock() : origin_us_(monotonic_us()) {}

std::int64_t RealClock::now_us() { return monotonic_us() - origin_us_; }

std::int64_t RealClock::wall_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void RealClock::sleep_until(std::int64_t deadline_us) {
  const std::int64_t abs_us = deadline_us + origin_us_;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(abs_us / 1000000);
  ts.tv_nsec = static_cast<long>((abs_us % 1000000) * 1000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace platform
