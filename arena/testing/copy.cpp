/*
 * Joins a Mirlanto to a fake clock, a fake console and an in-memory stream, so that a test can run
 * game code up to an end and read back its exit code and text.
 */
#include "arena/testing/copy.h"

#include <cstdlib>
#include <cstring>

#include "arena/startup.h"
#include "platform/signals/program_exit.h"

namespace arena::testing {

std::string frame_head() { return std::string("\n") + kBanner + "\n" + kMakerNotice + "\n\n"; }

Copy::Copy(std::int64_t wall_seconds) : clock(0, wall_seconds) {
  m.clock = &clock;
  m.console = &console;
  m.out = ::open_memstream(&out_text_, &out_size_);
}

Copy::~Copy() {
  // The stream is closed before the buffer is freed, because fclose may still write to it or move
  // it.
  if (m.out) std::fclose(m.out);
  std::free(out_text_);
}

void Copy::set_user(const char* name, char face) {
  std::memset(m.user_id, 0, sizeof m.user_id);
  for (std::size_t i = 0; i < sizeof m.user_id && name[i]; ++i) m.user_id[i] = name[i];
  m.user_face = static_cast<std::uint8_t>(face);
}

int Copy::run(const std::function<void()>& body) {
  try {
    body();
  } catch (const platform::ProgramExit& e) {
    return e.code;
  }
  return -1;
}

std::string Copy::output() {
  // open_memstream brings the buffer pointer and size up to date only on a flush or close.
  std::fflush(m.out);
  return out_text_ ? std::string(out_text_, out_size_) : std::string();
}

}  // namespace arena::testing
