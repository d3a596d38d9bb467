/*
 * Hands the binary named by the environment to the shared process runner, so that callers give
 * only directory, arguments and limits.
 */
#include "arena/testing/process.h"

#include <cstdlib>

namespace arena::testing {

const char* mirlanto_bin() { return std::getenv("MIRLANTO_BIN"); }

PipeRun run_piped(const std::string& dir, std::vector<std::string> args, double seconds,
                  const std::vector<std::string>& env) {
  return platform::testing::run_piped(mirlanto_bin(), dir, std::move(args), seconds, env);
}

}  // namespace arena::testing
