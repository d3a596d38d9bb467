#include "chess/computer/computer_player.h"

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "chess/rules/notation.h"
#include "chess/seat/joining.h"
#include "chess/seat/record_io.h"
#include "platform/signals/program_exit.h"
#include "platform/signals/quit_signal.h"

namespace chess {

namespace {

constexpr char kBanner[] =
    "KORVALUX-ENGINE, the computer player of KORVALUX version 1.2\n"
    "It takes a seat in a game file like a player and lets a UCI chess\n"
    "engine choose its moves.\n";

constexpr char kUsage[] =
    "Usage: KORVALUX-ENGINE <game> <player> <color> [--level N] [--movetime MS] [--engine PATH]\n\n"
    "<game>:   the data file for the game (created when missing)\n"
    "<player>: the name of the computer player\n"
    "<color>:  B(lack) or W(hite)\n"
    "--level:    1 (weakest) to 20 (strongest), 10 unless given\n"
    "--movetime: the time to think about a move, in milliseconds (1000)\n"
    "--engine:   the UCI chess engine to ask (/usr/games/stockfish)\n"
    "\nIt plays until it is stopped (Ctrl-C, SIGTERM) or the game file is removed.\n"
    "It takes or declines draw offers and offers draws by the engine's score,\n"
    "resigns lost positions (from level 6 up), and after every end of a game\n"
    "starts the next one.\n";

// A write that finds the record held tries again after this pause; a write
// the file refuses, after the longer one.
constexpr std::int64_t kBusyRetryUs = 50'000;
constexpr std::int64_t kWriteRetryUs = 500'000;
// A leave, which comes after the quit signal, sleeps its pauses and gives up
// after this many tries: the presence lock goes with the process anyway.
constexpr int kLeaveTries = 60;

enum class Stop { Signal, FileGone, EngineFailed };

[[noreturn]] void end_with(ComputerPlayer& p, int exit_code) {
  std::fflush(p.out);
  std::fflush(p.err);
  throw platform::ProgramExit{exit_code};
}

// A refused start: the frame and the same message a player's copy prints.
[[noreturn]] void fail(ComputerPlayer& p, End end) {
  print_end_frame(p.out, kBanner);
  if (!print_end_message(p.out, end_entry(end).number, p.game.run.game_file_name)) std::fputs(kUsage, p.out);
  std::fputs("\n", p.out);
  end_with(p, end_entry(end).exit_code);
}

bool parse_int(std::string_view text, int lo, int hi, int& value) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi) return false;
  value = v;
  return true;
}

// The arguments, read the way a player's copy reads <game> <player> <color>.
void read_arguments(ComputerPlayer& p, int argc, char** argv) {
  if (argc < 4) fail(p, End::Help);
  RunGlobals& run = p.game.run;
  const std::size_t length = std::strlen(argv[1]);
  const std::size_t kept = length < sizeof run.game_file_name ? length : sizeof run.game_file_name - 1;
  std::memcpy(run.game_file_name, argv[1], kept);
  run.game_file_name[kept] = '\0';
  if (length > kept) fail(p, End::InvalidFileName);
  if (argv[2][0] == '\0') fail(p, End::Help);
  run.play_mode = 'P';
  std::strncpy(run.own_name, argv[2], sizeof run.own_name - 1);
  const char colour = argv[3][0];
  if (colour == 'W' || colour == 'w') {
    run.own_color = 0;
  } else if (colour == 'B' || colour == 'b') {
    run.own_color = 1;
  } else {
    fail(p, End::Help);
  }
  for (int i = 4; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) fail(p, End::Help);
    const char* value = argv[++i];
    if (option == "--level") {
      if (!parse_int(value, kLowestLevel, kHighestLevel, p.level)) fail(p, End::Help);
    } else if (option == "--movetime") {
      if (!parse_int(value, kLeastMoveTimeMs, kMostMoveTimeMs, p.movetime_ms)) fail(p, End::Help);
    } else if (option == "--engine") {
      if (value[0] == '\0') fail(p, End::Help);
      p.engine_path = value;
    } else {
      fail(p, End::Help);
    }
  }
}

// The engine's path as the user typed it, every control byte shown as '?'.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7F ? '?' : c;
  }
  return out;
}

bool on_turn(const ComputerPlayer& p) {
  const GameRecord& r = p.game.position.record;
  return is_game_record(r, kRecordSize) && r.turn == p.game.run.own_color;
}

// Sleeps until the pause is over or a quit signal comes. false on the signal.
bool pause(ComputerPlayer& p, std::int64_t pause_us) {
  pollfd fd{platform::quit_signal_fd(), POLLIN, 0};
  const std::int64_t until = p.clock->now_us() + pause_us;
  while (!platform::quit_signal_received()) {
    const int timeout = platform::poll_timeout_ms(p.clock->now_us(), until);
    if (timeout == 0) return true;
    poll(&fd, fd.fd >= 0 ? 1 : 0, timeout);
  }
  return false;
}

// A waiting copy's wait: until the next poll is due, the file watch says
// the file changed, a look finds other bytes in it (on a drive that sends
// no notice of another machine's writes), or a quit signal comes. A look
// the drive fails waits for the poll, whose locked read tells what is wrong.
void wait_for_news(ComputerPlayer& p) {
  const std::int64_t due_us = poll_due_us(p.reference_tick);
  const bool looks = looks_at(p.game.game_file.get());
  pollfd fds[2] = {{platform::quit_signal_fd(), POLLIN, 0}, {p.watch ? p.watch->fd() : -1, POLLIN, 0}};
  while (!platform::quit_signal_received()) {
    if (p.watch && p.watch->take_change()) break;
    if (looks && p.look.look(*p.game.game_file, p.clock->now_us()) == RecordLook::Seen::Change) break;
    const int timeout =
        platform::poll_timeout_ms(p.clock->now_us(), looks ? std::min(due_us, p.look.next_us()) : due_us);
    if (timeout == 0) break;
    poll(fds, 2, timeout);
  }
  p.reference_tick = p.clock->bios_ticks();
}

// A waiting copy's read: the file's record under the lock. A record held by
// another copy costs one poll.
void read_game(ComputerPlayer& p) {
  SharedGame& g = p.game;
  const auto result = g.game_file->acquire(0, kRecordSize);
  if (result == platform::SharedFile::LockResult::Busy) return;
  if (result != platform::SharedFile::LockResult::Taken) fail(p, End::LoopLock);
  read_back(g, [&p](long n) { p.look.saw(p.game.position.record, n, p.clock->now_us()); });
  if (!g.game_file->unlock(0, kRecordSize)) fail(p, End::LoopUnlock);
}

// Writes the move or restart now in the record (made from `entered_from`),
// or the leave, under the record lock, the way a player's copy does: until
// the file holds it. false when a quit signal came first.
bool write_pass(ComputerPlayer& p, bool leaving, const GameRecord& entered_from, std::optional<Word> word = {}) {
  SharedGame& g = p.game;
  const GameRecord pending = g.position.record;
  bool told = false;
  int tries = 0;
  // The pause between two tries; false when the write is given up.
  auto wait_to_retry = [&](std::int64_t pause_us) {
    if (!leaving) return pause(p, pause_us);
    p.clock->sleep_until(p.clock->now_us() + pause_us);
    return ++tries < kLeaveTries;
  };
  for (;;) {
    const auto result = g.game_file->try_acquire(0, kRecordSize);
    if (result == platform::SharedFile::LockResult::Busy) {
      if (!wait_to_retry(kBusyRetryUs)) return false;
      continue;
    }
    if (result != platform::SharedFile::LockResult::Taken) fail(p, End::LoopLock);
    const bool file_ok = read_file_buffer(g);
    g.position.record = pending;
    const bool written = leaving ? write_leave(g, file_ok)
                         : word  ? write_word(g, file_ok, *word)
                                 : write_move(g, file_ok, entered_from, !told);
    if (written) break;
    // The file did not take it: its previous record goes back, the user
    // hears why once, and the write is tried again.
    const int err = g.game_file->last_error();
    if (file_ok) write_back_file_buffer(g);
    if (!g.game_file->unlock(0, kRecordSize)) fail(p, End::LoopUnlock);
    if (!told) {
      std::fprintf(p.err, "korvalux-engine: the game file cannot be written: %s\n", std::strerror(err));
      std::fflush(p.err);
      told = true;
    }
    // A leave that the file never takes is given up: the presence lock
    // goes with the process, so the seat counts as free all the same.
    if (!wait_to_retry(kWriteRetryUs)) return false;
  }
  read_back(g);
  if (!g.game_file->unlock(0, kRecordSize)) fail(p, End::LoopUnlock);
  return true;
}

bool game_over(const ComputerPlayer& p) {
  const GameRecord& r = p.game.position.record;
  if (!is_game_record(r, kRecordSize)) return false;
  const std::uint8_t status = status_of(r);
  return status == 2 || status == 3 || p.game.position.ending.over();
}

// Says a word on the game (resign, offer or answer a draw). false when a
// quit signal came first.
bool say(ComputerPlayer& p, Word word) {
  return write_pass(p, false, p.game.position.record, word);
}

// The restart of a game that is over, once the pause has passed; until
// then nothing.
std::optional<Stop> restart_when_due(ComputerPlayer& p) {
  const std::int64_t now = p.clock->now_us();
  if (p.over_since_us < 0) p.over_since_us = now;
  if (now - p.over_since_us < kRestartPauseUs) return std::nullopt;
  GameRecord& r = p.game.position.record;
  const GameRecord entered_from = r;
  reset_position(r);  // the restart question answered with yes
  if (!write_pass(p, false, entered_from)) return Stop::Signal;
  p.reference_tick = p.clock->bios_ticks();
  return std::nullopt;
}

// One turn: an answer to the other player's draw offer, a resignation, a
// draw offer, and the engine's move. Returns why the game stops, or nothing.
std::optional<Stop> take_turn(ComputerPlayer& p) {
  GameRecord& r = p.game.position.record;
  const GameRecord entered_from = r;
  LegalMove move{};
  std::string why;
  EngineScore score;
  switch (p.engine->best_move(r, p.movetime_ms, move, &why, &score)) {
    case UciEngine::Answer::Woken: return Stop::Signal;
    case UciEngine::Answer::Failed:
      std::fprintf(p.err, "korvalux-engine: %s: %s\n", printable(p.engine_path).c_str(), why.c_str());
      return Stop::EngineFailed;
    case UciEngine::Answer::Move: break;
  }
  const int own = p.game.run.own_color & 1;
  const Ending& e = p.game.position.ending;
  const bool mated = score.known && score.mate && score.value < 0;
  const bool winning = score.known && (score.mate ? score.value > 0 : score.value > kAcceptDrawCp);
  if (e.offer_by == colour_mark(1 - own)) {
    if (!say(p, winning ? Word::DeclineDraw : Word::AcceptDraw)) return Stop::Signal;
    if (game_over(p) || record_tie(p.game.position.record) != record_tie(entered_from)) return std::nullopt;
  }
  const bool lost = mated || (score.known && !score.mate && score.value <= resign_bound_cp(p.level));
  p.losing_moves = lost ? p.losing_moves + 1 : 0;
  if (p.level >= kLeastResigningLevel && (mated || p.losing_moves >= kResignAfterMoves)) {
    p.losing_moves = 0;
    if (!say(p, Word::Resign)) return Stop::Signal;
    return std::nullopt;
  }
  const bool drawish = score.known && !score.mate && score.value <= kDrawishCp && score.value >= -kDrawishCp;
  p.drawish_moves = drawish ? p.drawish_moves + 1 : 0;
  if (p.drawish_moves >= kDrawishMoves && e.offer_by == kNobody) {
    p.drawish_moves = 0;
    if (!say(p, Word::OfferDraw)) return Stop::Signal;
    if (game_over(p) || record_tie(p.game.position.record) != record_tie(entered_from)) return std::nullopt;
  }
  r = after_move(r, move);
  if (!write_pass(p, false, entered_from)) return Stop::Signal;
  p.reference_tick = p.clock->bios_ticks();
  return std::nullopt;
}

Stop play(ComputerPlayer& p) {
  SharedGame& g = p.game;
  p.watch = platform::watch_file_changes(g.run.game_file_name);
  p.reference_tick = p.clock->bios_ticks();
  for (;;) {
    if (platform::quit_signal_received()) return Stop::Signal;
    if (!g.game_file->named_by(g.run.game_file_name)) return Stop::FileGone;
    if (game_over(p)) {
      if (const auto stop = restart_when_due(p)) return *stop;
      if (game_over(p)) {
        // Not yet: the players see the end for a while (the file is
        // still read, so another restart is seen).
        wait_for_news(p);
        read_game(p);
      }
      continue;
    }
    p.over_since_us = -1;
    if (on_turn(p)) {
      if (const auto stop = take_turn(p)) return *stop;
      continue;
    }
    wait_for_news(p);
    read_game(p);
  }
}

}  // namespace

int computer_main(ComputerPlayer& p, int argc, char** argv) {
  platform::install_quit_signals({.restart_calls = true, .ignore_broken_pipe = true, .interrupt_quits = true});
  try {
    read_arguments(p, argc, argv);
    // The engine first: a computer player without one writes nothing.
    std::string why;
    p.engine = UciEngine::start(p.engine_path, p.level, *p.clock, platform::quit_signal_fd(), &why);
    if (!p.engine) {
      if (platform::quit_signal_received()) end_with(p, 0);
      print_end_frame(p.out, kBanner);
      std::fprintf(p.out, "The chess engine '%s' cannot be started: %s.\n", printable(p.engine_path).c_str(),
                   why.c_str());
      std::fputs("(install the Debian package stockfish, or name a UCI engine with --engine)\n\n", p.out);
      end_with(p, 1);
    }
    p.game.clock = p.clock;
    if (const auto refusal = open_and_join(p.game)) fail(p, *refusal);
    const Stop stop = play(p);
    // Leaving as a player leaves: present "N". A file that was removed
    // takes nothing; its seat goes with the presence lock.
    if (stop != Stop::FileGone) write_pass(p, true, p.game.position.record);
    release_presence(p.game);
    end_with(p, stop == Stop::EngineFailed ? 1 : 0);
  } catch (const platform::ProgramExit& e) {
    std::fflush(p.out);
    return e.code;
  }
}

}  // namespace chess
