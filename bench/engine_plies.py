#!/usr/bin/env python3
"""Two computer players (korvalux-engine, level 5, 50 ms a move) on one
game file over the network-drive fixture's two mounts, White through mount
A and Black through mount B, for SECONDS; counts the plies they made (from
the history beside the game file). Each ENGINE_BINARY is measured in turn,
e.g. the build before a change and after it, each in a fresh folder.

  tests/netfs/with_netfs.sh --fs gluster|moosefs \\
      python3 bench/engine_plies.py [--seconds 30] ENGINE_BINARY [ENGINE_BINARY ...]

Prints the plies, the time a ply took and the load (/proc/loadavg) for each.
Both players are stopped (SIGTERM) at the end of each run, whatever happened.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from computer_games import games_of, stop_players  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("engines", nargs="+")
    a = ap.parse_args()
    mount_a, mount_b = os.environ.get("NETFS_MOUNT_A"), os.environ.get("NETFS_MOUNT_B")
    if not mount_a or not mount_b:
        print("engine_plies: run through tests/netfs/with_netfs.sh", file=sys.stderr)
        return 2
    for engine in a.engines:
        folder = tempfile.mkdtemp(dir=mount_a, prefix="plies-")
        name = os.path.basename(folder)
        players = []
        try:
            for mount, who, colour in ((mount_a, "Wanda", "W"), (mount_b, "Boris", "B")):
                players.append(subprocess.Popen([engine, os.path.join(mount, name, "g.kvx"), who, colour,
                                                 "--level", "5", "--movetime", "50"],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                time.sleep(1.0)  # White has made the file
            time.sleep(a.seconds)
        finally:
            stop_players(players)
        text = "".join(open(os.path.join(folder, f), errors="replace").read()
                       for f in os.listdir(folder) if f != "g.kvx")
        plies = sum(g[2] for g in games_of(text))
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        print(f"{engine}: {plies} plies in {a.seconds:.0f} s, {a.seconds / max(plies, 1):.3f} s a ply (load {load})",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
