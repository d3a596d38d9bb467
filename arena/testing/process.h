#pragma once
// Running the real mirlanto binary (MIRLANTO_BIN) from a test: with standard
// output on a pipe, or on a pseudo-terminal of a chosen size whose output a
// thread drains, with keys and signals sent to it. Every wait is bounded.
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/testing/pty_process.h"

namespace arena::testing {

// The binary under test; nullptr when MIRLANTO_BIN is not set.
const char* mirlanto_bin();

using platform::testing::PipeRun;

// Runs mirlanto in `dir` with stdin from /dev/null and stdout and stderr on
// a pipe (not a terminal); see platform::testing::run_piped.
PipeRun run_piped(const std::string& dir, std::vector<std::string> args, double seconds = 30,
                  const std::vector<std::string>& env = {});

// One copy of mirlanto on its own pseudo-terminal.
class PtyProcess : public platform::testing::PtyProcess {
public:
  PtyProcess(const std::string& dir, std::vector<std::string> args, unsigned short cols = 80, unsigned short rows = 25,
             const std::vector<std::string>& env = {}, bool input_from_null = false)
      : platform::testing::PtyProcess(mirlanto_bin(), dir, std::move(args), cols, rows, env, input_from_null) {}
};

}  // namespace arena::testing
