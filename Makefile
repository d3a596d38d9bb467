# One-word entry points; CMake does the real work.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure --timeout 600 -LE long
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Computer players in `make arena`.
BOTS       ?= 0
FUZZ_TARGETS = fuzz_korvalux_file fuzz_mirlanto_file fuzz_key_parser fuzz_pgn_history
# Compiler warnings are errors in CI (which sets CI=true), not in local builds.
WERROR     ?= $(if $(filter-out 0 false no,$(CI)),ON,OFF)
# Every benchmark program that bench/CMakeLists.txt defines.
BENCH_NAMES = s/^add_executable(\([A-Za-z0-9_]*_bench\)\b.*/\1/p
BENCHES    := $(shell sed -n '$(BENCH_NAMES)' bench/CMakeLists.txt)

.PHONY: all deps configure test test-release test-asan test-long test-netfs test-netfs-faults test-netfs-arena-faults test-netfs-korvalux-faults bench-netfs play play-computer arena bench package fuzz clean

all: configure
	cmake --build $(BUILD) -j$(JOBS)

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DWERROR=$(WERROR) >/dev/null

test: test-release test-asan

test-release: all
	cd $(BUILD) && ctest -j$(JOBS) $(CTEST_ARGS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DWERROR=$(WERROR) >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ctest -j$(JOBS) $(CTEST_ARGS)

test-long: all
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure -L long

# Both games across two mounts of a GlusterFS volume on the loopback address
# and of a MooseFS file system in a network namespace of its own (needs root
# and /dev/fuse; see tests/netfs/README.md). Then, on each file system,
# mirlanto copies on both mounts through its drive faults (faults.sh;
# tests/netfs/arena_faults.py) and korvalux copies in Xvfb through them
# (tests/netfs/korvalux_faults.py). All always run, any failing fails the
# target. NETFS_SYSTEMS="gluster moosefs" names the file systems.
NETFS_SYSTEMS ?= gluster moosefs
test-netfs: all
	@status=0; tests/netfs/run_games.sh $(BUILD)/netfs_driver $(NETFS_SYSTEMS) || status=1; \
	for fs in $(NETFS_SYSTEMS); do \
	  $(ARENA_FAULTS) || status=1; $(KORVALUX_FAULTS) || status=1; \
	done; exit $$status

# mirlanto through the drive faults alone (on each of NETFS_SYSTEMS);
# NETFS_ARENA_FAULTS_LONG=1 adds the long cases (the server stopped 40 s).
ARENA_FAULTS = NETFS_CMD_TIMEOUT=$${NETFS_CMD_TIMEOUT:-540} tests/netfs/with_netfs.sh --fs $$fs --set coherent \
	  tests/netfs/arena_faults.py --mirlanto $(BUILD)/mirlanto
test-netfs-arena-faults: all
	@status=0; for fs in $(NETFS_SYSTEMS); do $(ARENA_FAULTS) || status=1; done; exit $$status

# korvalux through the drive faults alone (on each of NETFS_SYSTEMS);
# NETFS_KORVALUX_FAULTS_LONG=1 adds the long cases (the server stopped 40 s).
KORVALUX_FAULTS = NETFS_CMD_TIMEOUT=$${NETFS_CMD_TIMEOUT:-420} tests/netfs/with_netfs.sh --fs $$fs --set coherent \
	  tests/netfs/korvalux_faults.py --korvalux $(BUILD)/korvalux
test-netfs-korvalux-faults: all
	@status=0; for fs in $(NETFS_SYSTEMS); do $(KORVALUX_FAULTS) || status=1; done; exit $$status

# The fixture's drive faults (tests/netfs/faults.sh) each checked to take
# effect and to be undone, on each of NETFS_SYSTEMS; about 70 s a file
# system, same needs as test-netfs.
test-netfs-faults: deps
	@status=0; for fs in $(NETFS_SYSTEMS); do \
	  tests/netfs/with_netfs.sh --fs $$fs tests/netfs/fault_probe.py --check || status=1; \
	done; exit $$status

# The games' figures across two mounts of a GlusterFS volume and of a MooseFS
# file system (root, like
# test-netfs); BENCH_BEFORE=OLD/korvalux measures an earlier build beside
# this one in the same run.
bench-netfs: all
	@bench/netfs_bench.sh $(BUILD) $(BENCH_BEFORE)

play: all
	@tools/play.sh

# A window against the computer player (LEVEL=1-20, MOVETIME=ms).
play-computer: all
	@tools/play-computer.sh

# BOTS=n: n computer players join the arena too.
arena: all
	@BOTS=$(BOTS) tools/arena.sh

# Runs every benchmark program; a missing one stops the run before it starts,
# a failing one (a figure out of bounds, or no X server) fails it at the end.
bench: all
	@[ -n "$(BENCHES)" ] || { echo "make bench: no benchmark programs in bench/CMakeLists.txt"; exit 1; }
	@for b in $(BENCHES); do \
	  [ -x "$(BUILD)/$$b" ] || { echo "make bench: $(BUILD)/$$b is missing"; exit 1; }; \
	done
	@failed=""; for b in $(BENCHES); do \
	  echo "== $$b"; "$(BUILD)/$$b" || failed="$$failed $$b(exit $$?)"; \
	done; \
	[ -z "$$failed" ] || { echo "make bench: FAILED:$$failed"; exit 1; }

# The Debian package of the Release build; prints where the .deb is.
package: all
	@cd $(BUILD) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/Package: \1/p' $(BUILD)/cpack.log

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DWERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings; \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	    || { tail -40 $(FUZZ_BUILD)/$$t.log; echo "$$t: FINDING (see $(FUZZ_BUILD)/findings)"; exit 1; }; \
	  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' $(FUZZ_BUILD)/$$t.log; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
