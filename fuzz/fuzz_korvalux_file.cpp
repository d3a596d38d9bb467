// Fuzz target: whatever a korvalux game file holds, and whatever the user
// then presses or clicks, start-up and one turn of play never crash, hang or
// touch memory outside their buffers.
//
// Input layout:
//   byte 0      role: bits 0-1 (0 White player, 1 Black player, 2-3 watcher),
//               bit 2 set: no mouse (keyboard entry), bit 3 set: an ending
//               block follows the file's bytes, bits 4-5: passes - 1
//   byte 1      length of the game file (0-255 bytes, 199 is a record)
//   then        the game file's bytes
//   then        with bit 3, 12 bytes that make the ending block written
//               after the file's bytes (see append_ending): its fields as
//               raw bytes, where it is cut and which byte is flipped
//   then        the input script, 3 bytes an event (see push_event)
// The copy is started on the file with the player name "Alice" (White) or
// "Bob" (Black), or as a watcher, and then runs start-up's read and join
// decision followed by up to four passes of the turn loop on the headless
// backend: the rules, the status, the refresh and the file exchange.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chess/display/display.h"
#include "chess/play/testing/korvalux_kit.h"
#include "chess/rules/endings.h"
#include "chess/rules/rules.h"
#include "platform/file/testing/temp_dir.h"

namespace {

const std::string& game_path() {
  static const std::string path = [] {
    std::string dir = platform::testing::temp_root() + "/fuzz-korvalux-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    return dir + "/game.kvx";
  }();
  return path;
}

void write_game_file(const std::uint8_t* bytes, std::size_t n) {
  const int fd = ::open(game_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (n > 0 && ::write(fd, bytes, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

constexpr std::size_t kEndingFieldBytes = 12;

// The ending block after the file's bytes, encoded for the record the file
// holds (so that its tie and checksum are right and the fuzzer reaches the
// paths of a valid block), with the fields from the fuzzer's raw bytes (values
// no block holds included), then cut short and one byte flipped as asked.
void append_ending(const std::uint8_t* file, std::size_t file_len, const std::uint8_t* fields) {
  chess::GameRecord r{};
  std::memcpy(r.bytes(), file, file_len < chess::kRecordSize ? file_len : chess::kRecordSize);
  chess::Ending e;
  e.offer_by = fields[0];
  e.offer_fresh = fields[1];
  e.declined_by = fields[2];
  e.result = static_cast<chess::GameResult>(fields[3]);
  e.reason = static_cast<chess::EndReason>(fields[4]);
  e.halfmove_clock = static_cast<std::uint16_t>(fields[5] | fields[6] << 8);
  e.key_count = fields[7];
  // Every third key the position's own, so repetitions count.
  const std::uint64_t own = chess::position_key(r);
  for (int i = 0; i < chess::kMaxPositionKeys; ++i) e.keys[i] = i % 3 == 0 ? own : static_cast<std::uint64_t>(i);
  std::uint8_t block[chess::kEndingBlockSize];
  chess::encode_ending(e, r, block);
  const std::size_t cut = static_cast<std::size_t>(fields[8] | fields[9] << 8);
  const std::size_t n = cut < sizeof block ? cut : sizeof block;
  const std::size_t flip = static_cast<std::size_t>(fields[10] | fields[11] << 8);
  if (flip < n) block[flip] ^= 0xFF;
  const int fd = ::open(game_path().c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) std::abort();
  if (n > 0 && ::write(fd, block, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

// Keys that matter to the program, so that a random byte often picks one.
constexpr std::uint16_t kKeys[] = {0x011B, 0x1C0D, 0x3920, 0x4800, 0x5000, 0x4B00, 0x4D00,
                                   0x1071, 0x1474, 0x2368, 0x3062, 0x1579, 0x316E, 0x1051, 0x1372, 0x2064};

void push_event(platform::HeadlessBackend& b, std::uint8_t kind, std::uint8_t a, std::uint8_t c) {
  const int x = a * 640 / 256, y = c * 200 / 256;
  switch (kind % 6) {
    case 0: b.key(static_cast<std::uint16_t>(a << 8 | c)); break;
    case 1:
    case 2: b.key(kKeys[a % std::size(kKeys)]); break;
    case 3: b.click(0, x, y); break;
    case 4: b.mouse_move(x, y); break;
    default: b.click(c & 1, x, y); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t role_byte = data[0];
  const int role = data[0] & 3;
  const bool mouse = (data[0] & 4) == 0;
  const int passes = 1 + ((data[0] >> 4) & 3);
  std::size_t file_len = data[1];
  data += 2;
  size -= 2;
  if (file_len > size) file_len = size;
  write_game_file(data, file_len);
  const std::uint8_t* file_bytes = data;
  data += file_len;
  size -= file_len;
  if ((role_byte & 8) != 0 && size >= kEndingFieldBytes) {
    append_ending(file_bytes, file_len, data);
    data += kEndingFieldBytes;
    size -= kEndingFieldBytes;
  }

  chess::testing::Copy copy(mouse);
  // A script that ran dry gets Esc at the next wait: bounded in fake time.
  copy.backend.idle_limit_us = 20'000'000;
  for (std::size_t i = 0; i + 3 <= size && i < 3 * 96; i += 3)
    push_event(copy.backend, data[i], data[i + 1], data[i + 2]);

  const std::string file = game_path();
  std::vector<std::string> args{file};
  if (role < 2) {
    args.push_back(role == 1 ? "Bob" : "Alice");
    args.push_back(role == 1 ? "B" : "W");
  }
  if (copy.start(args) != -1) return 0;
  for (int i = 0; i < passes; ++i) {
    if (!copy.pass()) break;
  }
  chess::free_move_lists(copy.k().position);
  chess::leave_graphics(copy.k().display);
  return 0;
}
