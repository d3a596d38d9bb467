// Fuzz target: terminal input bytes to key events and the key state.
//
// Input: chunks of [length byte][time step byte][bytes...]; each chunk is
// fed at a clock that moves on by the time step (in milliseconds); every
// event goes to a key tracker that keeps a 128-entry key state. Checked on
// every input:
//  * no crash, no read or write outside a buffer;
//  * every key event names one of the six keys the game reads;
//  * the key state only ever holds 0 and 1, and only for those keys;
//  * how the terminal splits its bytes into reads does not change what the
//    parser reports: the same bytes fed at one moment as one chunk or one
//    byte at a time give the same events;
//  * once the Esc timeout has passed, nothing waits in the parser;
//  * on a terminal without release reports, no key stays down once a quiet
//    spell has passed and a game tick has used the presses;
//  * a parser for all input (text, mouse reports, query answers) reports
//    only printable text or the three control keys, mouse reports with a
//    known button and positions of 0 or more, and sizes above 0, and its
//    events do not depend on how the bytes are split into reads either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/terminal/key_parser.h"
#include "platform/terminal/text_console.h"

namespace {

bool game_key(std::uint8_t scan) {
  return scan == platform::kScanEsc || scan == platform::kScanSpace || scan == platform::kScanUp ||
         scan == platform::kScanDown || scan == platform::kScanLeft || scan == platform::kScanRight;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::KeyParser parser;
  std::uint8_t key_state[128] = {};
  platform::KeyTracker tracker{key_state};
  std::vector<platform::TerminalEvent> events;
  std::int64_t now = 1'000'000;

  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::size_t len = std::min<std::size_t>(data[i], size - i - 2);
    const std::uint8_t step_ms = data[i + 1];
    now += static_cast<std::int64_t>(step_ms) * 1000;
    const std::uint8_t* chunk = data + i + 2;
    i += 2 + len;

    if (now >= parser.deadline()) {
      events.clear();
      parser.flush(now, events);
      for (const auto& e : events) tracker.on_event(e, now);
    }
    tracker.expire(now);

    events.clear();
    parser.feed(chunk, len, now, events);

    for (const auto& e : events) {
      if (e.kind == platform::TerminalEvent::Kind::Key) check(game_key(e.scan));
      if (e.kind == platform::TerminalEvent::Kind::KeyboardFlags) tracker.set_exact(true);
      tracker.on_event(e, now);
    }
    for (int s = 0; s < 128; ++s) {
      check(key_state[s] <= 1);
      if (!game_key(static_cast<std::uint8_t>(s))) check(key_state[s] == 0);
    }
    // Odd time steps end a game tick: the presses it read are used.
    if (step_ms % 2 != 0) tracker.keys_used(now);
  }
  // A long quiet spell: a lone ESC has become the Esc key, nothing waits.
  now += 10'000'000;
  events.clear();
  parser.flush(now, events);
  for (const auto& e : events) tracker.on_event(e, now);
  check(parser.deadline() == INT64_MAX);
  // Once a tick has used the presses, no key of a terminal without release
  // reports stays down.
  tracker.keys_used(now);
  if (!tracker.exact()) {
    for (int s = 0; s < 128; ++s) check(key_state[s] == 0);
  }

  // Split invariance over the whole input taken as one stream of bytes,
  // for the console's parser and for one that reads all input.
  for (const auto scope : {platform::KeyParser::Scope::ConsoleKeys, platform::KeyParser::Scope::AllInput}) {
    platform::KeyParser one(scope), bytewise(scope);
    std::vector<platform::TerminalEvent> a, b;
    one.feed(data, size, 0, a);
    for (std::size_t j = 0; j < size; ++j) bytewise.feed(data + j, 1, 0, b);
    check(a == b);
    one.flush(1'000'000, a);
    bytewise.flush(1'000'000, b);
    check(a == b);
    for (const auto& e : a) {
      using Kind = platform::TerminalEvent::Kind;
      if (e.kind == Kind::Key) check(game_key(e.scan));
      if (e.kind == Kind::Text) {
        check((e.ch > 0x20 && e.ch < 0x7F) || e.ch == platform::kEnterChar || e.ch == platform::kTabChar ||
              e.ch == platform::kBackspaceChar);
      }
      if (e.kind == Kind::Mouse) check(e.button <= 3 && e.x >= 0 && e.y >= 0);
      if (e.kind == Kind::CellPixels || e.kind == Kind::WindowPixels) check(e.x > 0 && e.y > 0);
      if (scope == platform::KeyParser::Scope::ConsoleKeys) {
        check(e.kind == Kind::Key || e.kind == Kind::KeyboardFlags || e.kind == Kind::DeviceAttributes);
      }
    }
  }
  return 0;
}
