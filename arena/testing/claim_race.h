#pragma once
// Many copies of mirlanto claiming blocks at the same instant: forked
// children run the claim in-process, are released together, and each holds
// its block (the file open, the block in use) until all have claimed.
#include <functional>
#include <string>
#include <vector>

namespace arena::testing {

struct ClaimResult {
  int code;      // -1: claimed; else the end's exit code
  int position;  // file offset of the block claimed
};

// Starts `copies` children; child i opens path_of(i) (copies on different
// mounts of one share name the same file by different paths). Returns what
// each reported, within a generous bound.
std::vector<ClaimResult> claim_race(const std::function<std::string(int)>& path_of, int copies);

}  // namespace arena::testing
