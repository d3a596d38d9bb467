/*
 * Forks one child per copy and lets all of them claim a block in a player file together, with
 * three pipes for control. End of file on the first releases the children, the third carries one
 * ClaimResult back from each, and the second keeps every claimer alive until the parent has
 * stopped collecting.
 */
#include "arena/testing/claim_race.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "arena/player_file.h"
#include "arena/testing/copy.h"

namespace arena::testing {

std::vector<ClaimResult> claim_race(const std::function<std::string(int)>& path_of, int copies) {
  int go[2], hold[2], results[2];
  if (::pipe(go) != 0 || ::pipe(hold) != 0 || ::pipe(results) != 0) return {};
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < copies; ++i) {
    const std::string path = path_of(i);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(hold[1]);
      ::close(results[0]);
      char byte;
      // The read returns 0 only once no process holds a write end of this pipe, so each child
      // first closes the one it inherited.
      while (::read(go[0], &byte, 1) > 0) {
      }
      ClaimResult r{-2, -1};
      {
        Copy c;
        char name[16];
        std::snprintf(name, sizeof name, "p%d", i);
        c.set_user(name, 'a');
        r.code = c.run([&] {
          open_player_file(c.m, path.c_str());
          claim_block(c.m);
        });
        r.position = c.m.own_position;
        // A ClaimResult is far smaller than PIPE_BUF, so results written by several children at
        // once arrive whole and never interleaved.
        if (::write(results[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(3);
        // The file stays open, and the block in use, until all have claimed.
        while (::read(hold[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(go[0]);
  ::close(hold[0]);
  ::close(results[1]);
  ::close(go[1]);  // all children start now

  std::vector<ClaimResult> got;
  while (static_cast<int>(got.size()) < copies) {
    pollfd p{results[0], POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;  // a generous bound: never hang the caller
    ClaimResult r;
    if (::read(results[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
    got.push_back(r);
  }
  ::close(hold[1]);
  ::close(results[0]);
  // The hold pipe has to be closed before this loop: a child still waiting on it would not exit,
  // and waitpid would block.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return got;
}

}  // namespace arena::testing
