# Thin wrapper around CMake; everything real lives in CMakeLists.txt.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all test demo test-sanitize fuzz fuzz-smoke bench clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	bash examples/run_demo.sh $(BUILD)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON"

# libFuzzer targets, built with clang in their own folder; each runs for
# FUZZ_SECONDS, all side by side.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_alignment fuzz_starting_tree fuzz_sellwyn
	bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20

bench: all
	bash bench/run_bench.sh $(BUILD)

clean:
	rm -rf build build-sanitize
