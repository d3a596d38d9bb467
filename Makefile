# One-word entry points; CMake does the real work.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -LE long

.PHONY: all deps configure test test-release test-asan test-long play arena bench fuzz clean

all: configure
	cmake --build $(BUILD) -j$(JOBS)

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

test: test-release test-asan

test-release: all
	cd $(BUILD) && ctest -j$(JOBS) $(CTEST_ARGS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ctest -j$(JOBS) $(CTEST_ARGS)

test-long: all
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure -L long

play: all
	@tools/play.sh

arena: all
	@tools/arena.sh

bench: all
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
