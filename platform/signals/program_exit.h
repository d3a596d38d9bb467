#pragma once
// Both games end through one end routine that prints its message and ends
// the process. The routine throws ProgramExit instead of calling exit(), so
// that main() can unwind, give the terminal or window back and return the
// code, and so that tests can run whole program paths in-process.
namespace platform {

struct ProgramExit {
  int code;
};

}  // namespace platform
