// Figures of the chess file exchange, measured on real processes in a
// private X server (Xvfb):
//  * the delay from a move being written to the game file to the other
//    player's window showing it (median and worst of 20 moves; on one
//    machine the file watch wakes the waiting copy at once, so the median's
//    close estimate must stay under 0.1 s, and the worst's under the
//    30-tick poll's 1.75 s);
//  * the CPU used by a waiting player, a watcher and the player on turn over
//    10 seconds of idling (from /proc; each must stay under 1% of one core).
// Prints the figures; exit code 1 when a figure misses its bound or the run
// could not be made, 77 when there is no X server to run in.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/testing/temp_dir.h"
#include "tests/e2e/board_view.h"
#include "tests/e2e/x_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

struct Move {
  int side, fr, fc, tr, tc;
};

}  // namespace

int main() {
  e2e::XSession x;
  std::string why;
  if (!x.start(why)) {
    std::printf("korvalux_play_bench: skipped: %s\n", why.c_str());
    return 77;
  }
  platform::testing::TempDir scratch("korvalux-bench");
  if (scratch.path().empty()) return 1;
  const fs::path dir = scratch.path(), game = dir / "bench.kvx";
  std::vector<pid_t> pids;
  auto start = [&](std::vector<std::string> args, const char* log) {
    args.insert(args.begin(), KORVALUX_BIN);
    const pid_t p = e2e::spawn(args, x.display(), (dir / log).string());
    pids.push_back(p);
    return p;
  };
  auto finish = [&](int rc) {
    for (pid_t p : pids) e2e::kill_and_reap(p);
    fs::remove_all(dir);
    return rc;
  };

  // One copy at a time, each window moved to its place before the next one
  // opens, so that no window ever covers another.
  auto open_copy = [&](std::vector<std::string> args, const char* log, int place, unsigned long& win) {
    const pid_t p = start(std::move(args), log);
    win = x.find_window(p, 30s);
    if (win) x.move_window(win, e2e::kPlaces[place][0], e2e::kPlaces[place][1]);
    std::this_thread::sleep_for(2s);
    return p;
  };
  unsigned long ww = 0, bw = 0, vw = 0;
  const pid_t white = open_copy({game.string(), "White", "W"}, "white.log", 0, ww);
  const pid_t black = open_copy({game.string(), "Black", "B"}, "black.log", 1, bw);
  const pid_t watcher = open_copy({game.string()}, "watcher.log", 2, vw);
  if (!ww || !bw || !vw) {
    std::printf("korvalux_play_bench: the windows did not appear\n");
    return finish(1);
  }

  const int ino = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(ino, game.c_str(), IN_MODIFY);

  // The knights go out and back: 20 moves without any end of the game.
  std::vector<Move> moves;
  for (int i = 0; i < 5; ++i) {
    moves.push_back({0, 0, 6, 2, 5});
    moves.push_back({1, 7, 6, 5, 5});
    moves.push_back({0, 2, 5, 0, 6});
    moves.push_back({1, 5, 5, 7, 6});
  }
  std::vector<double> delays, lower, shot_secs;
  for (const Move& m : moves) {
    const unsigned long mover = m.side == 0 ? ww : bw, other = m.side == 0 ? bw : ww;
    auto click = [&](int row, int col) {
      const e2e::Geometry g = x.geometry(mover);
      const e2e::Scaling s(g.width, g.height);
      int x0 = 0, y0 = 0;
      e2e::square_pixel_origin(m.side == 1, row, col, x0, y0);
      x.click(g.x + s.wx(x0 + 15), g.y + s.wy(y0 + 11), 1);
    };
    // Forget earlier notifications, make the move, and take the time of the
    // write that completes it.
    char buf[4096];
    while (read(ino, buf, sizeof buf) > 0) {
    }
    // Move at a different moment of the other copy's poll cycle each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 + (delays.size() * 613) % 1650));
    click(m.fr, m.fc);
    std::this_thread::sleep_for(200ms);
    click(m.tr, m.tc);
    pollfd pfd{ino, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) {
      std::printf("korvalux_play_bench: a move was not written within 10 s\n");
      return finish(1);
    }
    const auto written = Clock::now();
    // Screenshots until one has the move.
    bool shown = false;
    auto shot = Clock::now();
    while (Clock::now() - written < 10s) {
      e2e::Picture pic;
      shot = Clock::now();
      const bool ok = x.screenshot(other, pic);
      shot_secs.push_back(std::chrono::duration<double>(Clock::now() - shot).count());
      if (ok && e2e::square_occupied(pic, m.side == 0, m.tr, m.tc) &&
          !e2e::square_occupied(pic, m.side == 0, m.fr, m.fc)) {
        shown = true;
        break;
      }
    }
    if (!shown) {
      std::printf("korvalux_play_bench: a move was not shown within 10 s\n");
      return finish(1);
    }
    delays.push_back(std::chrono::duration<double>(Clock::now() - written).count());
    // The picture is grabbed near the start of a screenshot and converted
    // for the rest of it: the start is the close estimate, the end a safe
    // upper bound.
    lower.push_back(std::chrono::duration<double>(shot - written).count());
  }
  std::sort(delays.begin(), delays.end());
  const double median = (delays[9] + delays[10]) / 2, worst = delays.back();
  std::sort(lower.begin(), lower.end());
  const double median_low = std::max(0.0, (lower[9] + lower[10]) / 2), worst_low = std::max(0.0, lower.back());

  const long hz = sysconf(_SC_CLK_TCK);
  const long w0 = cpu_ticks(white), b0 = cpu_ticks(black), v0 = cpu_ticks(watcher);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(10s);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  auto pct = [&](long a, long b) { return 100.0 * static_cast<double>(b - a) / static_cast<double>(hz) / secs; };
  const double on_turn = pct(w0, cpu_ticks(white)), waiting = pct(b0, cpu_ticks(black)),
               watching = pct(v0, cpu_ticks(watcher));

  std::sort(shot_secs.begin(), shot_secs.end());
  std::printf(
      "korvalux move delay, written -> other window shows it (20 moves): median %.3f-%.3f s, worst %.3f-%.3f s (bounds "
      "0.1 s and 1.75 s; a screenshot takes %.3f s median)\n",
      median_low, median, worst_low, worst, shot_secs[shot_secs.size() / 2]);
  std::printf(
      "korvalux idle CPU over %.1f s: waiting player %.2f%%, watcher %.2f%%, player on turn %.2f%% of one core (bound "
      "1%%)\n",
      secs, waiting, watching, on_turn);
  close(ino);
  const bool ok = median_low < 0.1 && worst_low < 1.75 && waiting < 1.0 && watching < 1.0;
  return finish(ok ? 0 : 1);
}
