#!/usr/bin/env python3
"""Two computer players (korvalux-engine over Stockfish) of equal strength
play game after game in one game file until N games have ended; every game
must end by itself (mate, stalemate, a draw of the rules, an agreed draw or
a resignation) and be recorded in the history with its result.

Usage: bench/computer_games.py [--games 10] [--level 20] [--movetime 20]
                               [--limit 1800] [--keep DIR] ENGINE_BINARY

Prints each game's result, Termination tag and length in plies, the
longest game, the time taken and the machine load (/proc/loadavg), and runs
pgn-extract over the history (it must take every game without a word).
Exit code 0 when N games ended within --limit seconds and the history is
clean, else 1. Both players are stopped (SIGTERM, by their process ids) at
the end, whatever happened.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def stop_players(procs):
    """Ends the computer players that still run with SIGTERM (a clean leave),
    and kills any that has not ended 20 s later."""
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def games_of(text):
    """(result, termination, plies) of every game of a PGN text."""
    out = []
    for chunk in re.split(r'\n(?=\[Event )', text):
        if '[Event ' not in chunk:
            continue
        result = re.search(r'\[Result "([^"]*)"\]', chunk)
        term = re.search(r'\[Termination "([^"]*)"\]', chunk)
        body = chunk.split('\n\n', 1)[1] if '\n\n' in chunk else ''
        body = re.sub(r'\{[^}]*\}', ' ', body)
        tokens = [t for t in body.split() if not re.fullmatch(r'\d+\.(\.\.)?|1-0|0-1|1/2-1/2|\*', t)]
        # "12." and "12..." glued to a move ("12.Nf3") do not occur in this history
        out.append((result.group(1) if result else '?', term.group(1) if term else '', len(tokens)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--games', type=int, default=10)
    ap.add_argument('--level', type=int, default=20)
    ap.add_argument('--movetime', type=int, default=20)
    ap.add_argument('--limit', type=int, default=1800)
    ap.add_argument('--keep')
    ap.add_argument('engine')
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix='korvalux-games-')
    game = os.path.join(work, 'games.kvx')
    pgn = game + '.pgn'
    procs = []
    start = time.monotonic()
    ended = []
    try:
        for name, colour in (('Deep', 'W'), ('Blue', 'B')):
            log = open(os.path.join(work, name + '.log'), 'w')
            procs.append(subprocess.Popen([a.engine, game, name, colour, '--level', str(a.level),
                                           '--movetime', str(a.movetime)],
                                          stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT))
            time.sleep(0.5)  # White makes the game, Black joins it
        while time.monotonic() - start < a.limit:
            time.sleep(1.0)
            if any(p.poll() is not None for p in procs):
                print('a computer player ended early', file=sys.stderr)
                break
            try:
                text = open(pgn).read()
            except OSError:
                continue
            ended = [g for g in games_of(text) if g[0] != '*']
            if len(ended) >= a.games:
                break
    finally:
        stop_players(procs)
    seconds = time.monotonic() - start
    text = open(pgn).read() if os.path.exists(pgn) else ''
    games = games_of(text)
    ended = [g for g in games if g[0] != '*']
    load = open('/proc/loadavg').read().split()[:3]
    print(f'level {a.level}, {a.movetime} ms a move: {len(ended)} games ended in {seconds:.0f} s '
          f'(load {" ".join(load)})')
    for i, (result, term, plies) in enumerate(ended[:a.games], 1):
        print(f'  game {i:2}: {result:7} {term:22} {plies:4} plies')
    if ended:
        longest = max(range(min(len(ended), a.games)), key=lambda i: ended[i][2])
        print(f'  longest: game {longest + 1}, {ended[longest][2]} plies')
    clean = True
    extract = shutil.which('pgn-extract') or next(
        (p for p in ('/usr/games/pgn-extract', '/usr/bin/pgn-extract') if os.access(p, os.X_OK)), None)
    if extract and text:
        log = os.path.join(work, 'pgn-extract.log')
        subprocess.run([extract, '-s', '--nobadresults', '-l', log, '-o', os.devnull, pgn],
                       stdin=subprocess.DEVNULL, check=False)
        diagnostics = open(log).read() if os.path.exists(log) else ''
        clean = diagnostics == ''
        print('  pgn-extract: ' + ('clean' if clean else 'complains:\n' + diagnostics))
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
        for f in os.listdir(work):
            shutil.copy(os.path.join(work, f), a.keep)
    shutil.rmtree(work, ignore_errors=True)
    ok = len(ended) >= a.games and clean and extract is not None and all(g[1] for g in ended[:a.games])
    if extract is None:
        print('  pgn-extract is not installed (Debian package pgn-extract)')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
