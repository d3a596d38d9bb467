"""What the measuring scripts read of the machine and of a process from
/proc: the load the figures were taken under, and a process's time on the
CPU."""
import os


def load():
    """The machine load as /proc/loadavg gives it: the 1, 5 and 15 minute averages."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_seconds(pid):
    """Time on the CPU of all the process's threads, in seconds, from
    schedstat (nanoseconds): the clock-tick counts of /proc/<pid>/stat are
    far too coarse for a program that uses a few milliseconds a second.
    None once the process has gone."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError):
        return None
