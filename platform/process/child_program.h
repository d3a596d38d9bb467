#pragma once
// Another program run beside this one and talked to line by line: its
// standard input and output on pipes, its standard error discarded. The
// program is started directly (no shell ever sees the path or the
// arguments). What it writes is untrusted: lines are bounded and a wait for
// one always ends by its deadline.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace platform {

class ChildProgram {
public:
  // Starts `path` with `args` after the program name. nullptr when it
  // cannot be run; *error (when given) then holds the errno of the failed
  // start or exec.
  static std::unique_ptr<ChildProgram> start(const std::string& path, const std::vector<std::string>& args,
                                             int* error = nullptr);
  // Closes its input, gives it a moment to end by itself, then ends it.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Writes `line` and a line break. false when the program no longer reads.
  bool write_line(const std::string& line);

  enum class Read {
    Line,     // a whole line is in `line`, without its line break
    Timeout,  // the deadline passed
    Closed,   // the program closed its output (or ended)
    Woken,    // `wake_fd` turned readable first
  };
  // Longer lines are cut to this many bytes; the rest of such a line is dropped.
  static constexpr std::size_t kMaxLine = 4096;
  // Waits for the next line until `deadline_us` on `clock`, sleeping on the
  // program's output and `wake_fd` (-1: none) at once.
  Read read_line(std::string& line, Clock& clock, std::int64_t deadline_us, int wake_fd = -1);

  pid_t pid() const { return pid_; }
  // Whether the program still runs (an ended one is reaped here).
  bool running();

private:
  ChildProgram(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}
  // Takes one line out of `pending_` when a whole one is there.
  bool take_line(std::string& line);

  pid_t pid_;
  int to_child_;
  int from_child_;
  std::string pending_;
  bool cutting_ = false;  // dropping the rest of an over-long line
  bool closed_ = false;
  bool reaped_ = false;
};

}  // namespace platform
